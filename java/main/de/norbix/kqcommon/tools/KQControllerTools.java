package de.norbix.kqcommon.tools;

/**
 * The controller tools library: file transfers to and from a controller by TFTP over UDP and by
 * STFTP over TCP (optionally encrypted), configuration keys, encrypted containers, AES-128 blocks,
 * MD5 and the hexadecimal and address helpers. Every method but {@link #loadLibrary() loadLibrary}
 * is native; the package overview has an example of each task.
 *
 * <h2>Start-up</h2>
 * Load the library ({@link #loadLibrary() loadLibrary}, or {@code System.load} with the
 * library's absolute path), then call {@link #init() init} once, before any other
 * method: it starts the socket layer and installs the address conversions. Before it,
 * {@link #stftpRecv stftpRecv} and {@link #stftpSend stftpSend} fail with
 * {@code "connect failed (inet_pton)"}, {@link #ipv4Trim ipv4Trim} and {@link #ipv6Trim ipv6Trim}
 * refuse every address, and on Windows {@link #tftpRecv tftpRecv} and {@link #tftpSend tftpSend}
 * fail with {@code "Socket Creation failed"}. On JDK 22 and later, start the VM with
 * {@code --enable-native-access=ALL-UNNAMED} (or put {@code Enable-Native-Access: ALL-UNNAMED}
 * into the manifest of the application's jar), or loading the library prints a warning.
 *
 * <h2>Results and failures</h2>
 * Results are new arrays or strings; the arrays passed in are not changed, but for the
 * {@code data} of an encrypted {@link #stftpSend stftpSend}. A null argument gives null, false or
 * nothing, with no exception (but the password of {@link #keyCreate keyCreate}, where null stands
 * for the empty text). A key text or container that does not check out gives null or false, not
 * an exception. Failures are thrown with fixed messages, the library's texts exactly (two of them
 * end with a line feed, written {@code \n} here) or the text of the controller's ERROR packet.
 * The transfers' read and write exceptions also say what made them fail
 * ({@link ControllerFailure#kind()}, a {@link FailureKind}, and for the controller's ERROR its
 * code): tell failures apart by the kind, not the message, which for a controller's ERROR may say
 * anything.
 * Where the VM cannot make a result, the VM's own {@link OutOfMemoryError} is thrown; where the
 * library's own memory runs out, an {@link OutOfMemoryError} with {@code "Out of memory"}.
 *
 * <h2>Threads and blocking</h2>
 * Every method may be called from any thread, also from several at once: the library holds no
 * lock and keeps no state between calls but what {@link #init() init} sets up, which must be done
 * before another thread calls {@link #ipv4Trim ipv4Trim}, {@link #ipv6Trim ipv6Trim},
 * {@link #stftpRecv stftpRecv} or {@link #stftpSend stftpSend}. The cryptographic and helper
 * methods do not block. A transfer blocks its thread until it is over; each wait is bounded
 * (TFTP: 5 s per try and 5 tries per packet; STFTP: the system's TCP connect time-out, then 60 s
 * per frame; see each method), but the whole transfer is as long as the file and the controller
 * make it, and {@link Thread#interrupt()} does not reach it. For a deadline on the whole transfer,
 * a cancel from another thread, a size limit or progress, use {@code ControllerTransfer} of this
 * package instead.
 */
public final class KQControllerTools {
    private KQControllerTools() {}

    /**
     * Loads the build of the native library that fits this VM (64- or 32-bit): from an absolute
     * entry of java.library.path where the file and every directory above it belong to the user
     * or root and may be written by nobody else (empty and relative entries are left out),
     * otherwise from the release jar that holds this class, which carries the library of every
     * platform (copied into a private per-user directory and checked against its SHA-256 first;
     * where one place cannot be used, the next is tried). Call it once, before
     * {@link #init() init}; a further call loads nothing again. It may be called from any thread;
     * it reads and writes only that directory and blocks only as long as copying the library
     * takes.
     *
     * @throws UnsatisfiedLinkError naming the platform, where neither has a library for it, or
     *     naming every place it tried and the rule each broke, where none can be used
     */
    public static void loadLibrary() {
        String model = System.getProperty("sun.arch.data.model", "64");
        String name = "32".equals(model) ? "KQControllerToolsJNI" : "KQControllerToolsJNI64";
        NativeBundle.load(name);
    }

    /**
     * Starts the library: the socket layer (WinSock on Windows; nothing to do elsewhere), the
     * system's address conversions (or the library's own where the system lacks them) and the
     * choice of the cryptography's implementation for this processor. Call it once after
     * loading the library and before any other method, and let it return before other threads
     * use the library. A second call does the same again and does no harm. It does not block.
     *
     * @throws Exception only on Windows, where the socket layer cannot start, with the message
     *     {@code "Could not initialize WinSock library."}; the address conversions are
     *     installed all the same
     */
    public static native void init() throws Exception;

    /**
     * Converts hexadecimal text to bytes. The text is an array of character codes (ASCII), two
     * per byte, high digit first, in either case: {@code 0aFF} gives the bytes {@code 0x0A,
     * 0xFF}. As C's {@code strtoul} reads a pair, a pair may also be a white-space character or
     * {@code +} before one digit (its value), or {@code -} before one digit (its negation, so
     * {@code -1} gives {@code 0xFF}). Any thread; does not block.
     *
     * @param hex the characters, an even number of them; not changed
     * @return a new array of half the length of {@code hex} (an empty one for an empty
     *     {@code hex}); null where {@code hex} is null
     * @throws NumberFormatException for an odd number of characters (before any is read) or a
     *     pair that is not hexadecimal (such as {@code zz}, {@code 0x} or a digit and a space),
     *     with the message {@code "invalid hex format"}
     * @throws OutOfMemoryError {@code "Out of memory"} where the result cannot be made
     */
    public static native byte[] Hex2Bytes(byte[] hex);

    /**
     * Converts bytes to upper-case hexadecimal text: two character codes (ASCII) per byte,
     * high digit first, so the bytes {@code 0x0A, 0xFF} give the characters {@code 0AFF}.
     * Any thread; does not block.
     *
     * @param data the bytes; not changed
     * @return a new array of twice the length of {@code data} (an empty one for an empty
     *     {@code data}), holding characters, not a {@link String}; null where {@code data} is null
     * @throws OutOfMemoryError {@code "Out of memory"} where the result cannot be made, also
     *     for 1 GiB of data or more, whose text would be no Java array
     */
    public static native byte[] Bytes2Hex(byte[] data);

    /**
     * Gives the normal form of an IPv4 address text: the dotted decimal form that the system's
     * conversion to text prints ({@code inet_pton} and {@code inet_ntop}). Host names are not
     * resolved. Needs {@link #init() init} first (before it every text is refused). Any thread;
     * does not block.
     *
     * @param address the address text, such as {@code 192.168.0.10}
     * @return the normal form; null where {@code address} is null
     * @throws java.net.UnknownHostException where the text is no IPv4 address (such as
     *     {@code 256.1.1.1}, or called before {@link #init() init}), with the message
     *     {@code "IPv4 addr is invalid."}
     */
    public static native String ipv4Trim(String address) throws java.net.UnknownHostException;

    /**
     * Gives the normal form of an IPv6 address text: lower case, leading zeros dropped, the longest
     * run of zero groups written {@code ::}, so {@code 2001:0DB8:0000:0000:0000:0000:0000:0001}
     * gives {@code 2001:db8::1}. Host names are not resolved, and a {@code %scope} suffix is
     * refused. Needs {@link #init() init} first. Any thread; does not block.
     *
     * @param address the address text
     * @return the normal form; null where {@code address} is null
     * @throws java.net.UnknownHostException where the text is no IPv6 address (an IPv4 text
     *     included, or called before {@link #init() init}), with the message
     *     {@code "IPv6 addr is invalid."}
     */
    public static native String ipv6Trim(String address) throws java.net.UnknownHostException;

    /**
     * Gives the MD5 digest of a text: of one byte per character, the low 8 bits of its UTF-16
     * code unit (the high 8 bits are dropped, so U+0141 and U+0041 digest alike).
     * For ASCII text it equals the password digest that {@link #keyCreate keyCreate} seals. The
     * characters are not kept: they pass through the call's own stack, cleared afterwards. Any
     * thread; does not block.
     *
     * @param text the characters; not changed (the caller may clear a password after the call)
     * @return a new 16-byte array with the digest (of the empty message for an empty
     *     {@code text}); null where {@code text} is null or the result cannot be made (this
     *     method throws nothing of its own)
     */
    public static native byte[] getHash(char[] text);

    /**
     * Wraps data in an encrypted container under the given key: a 6-byte header (the data's
     * length, 4 bytes, and a CRC-16 over header and data, 2 bytes, both high byte first), the
     * data and zero bytes up to whole 16-byte blocks, all encrypted with AES-128 in CBC mode from
     * a zero chaining value. The container is {@code 16 * ceil((data.length + 6) / 16)} bytes
     * long (10 bytes of data give 16, 11 give 32). Nothing random enters it: the same key and
     * data always give the same container, so equal data can be seen as equal. The CRC-16 finds
     * damage and a wrong key; it is no protection against a deliberate change. Any thread; does
     * not block.
     *
     * @param key the AES-128 key: its first 16 bytes, a shorter array completed with zero bytes
     *     (an empty one gives the all-zero key); not changed
     * @param data the data, of any length; not changed
     * @return the container, a new array; null where {@code key} or {@code data} is null
     * @throws OutOfMemoryError {@code "Out of memory"} where the result cannot be made, also
     *     where the container would be longer than the largest Java array
     */
    public static native byte[] _Encrypt(byte[] key, byte[] data);

    /**
     * Wraps data in an encrypted container under the library key, the AES-128 key built into the
     * library (the one of the configuration keys and of encrypted STFTP transfers); as {@link
     * #_Encrypt(byte[], byte[]) _Encrypt(key, data)} otherwise. Only {@link #_Decrypt(byte[])
     * _Decrypt(data)} of a library built with the same key opens it. Any thread; does not block.
     *
     * @param data the data, of any length; not changed
     * @return the container, a new array; null where {@code data} is null
     * @throws OutOfMemoryError {@code "Out of memory"} where the result cannot be made, also
     *     where the container would be longer than the largest Java array
     */
    public static native byte[] _Encrypt(byte[] data);

    /**
     * Opens an encrypted container of {@link #_Encrypt(byte[], byte[]) _Encrypt(key, data)}:
     * decrypts it, checks the length and the CRC-16 and gives the data. Bytes after the container
     * (appended to it) are not looked at. Any thread; does not block.
     *
     * @param key the AES-128 key, taken as {@link #_Encrypt(byte[], byte[]) _Encrypt(key, data)}
     *     takes it; not changed
     * @param data the container; not changed
     * @return the data, a new array (an empty one for a container of no data); null, with
     *     nothing thrown, where {@code key} or {@code data} is null, where {@code data} is shorter
     *     than 6 bytes, and where the container does not check out: a wrong key, a changed
     *     (tampered or damaged) or cut container, or foreign data, whose length field or CRC-16
     *     does not fit (a changed container passes only by chance, about once in 65536)
     * @throws OutOfMemoryError {@code "Out of memory"} where the result cannot be made
     */
    public static native byte[] _Decrypt(byte[] key, byte[] data);

    /**
     * Opens an encrypted container of {@link #_Encrypt(byte[]) _Encrypt(data)}, under the library
     * key; as {@link #_Decrypt(byte[], byte[]) _Decrypt(key, data)} otherwise. Any thread; does not
     * block.
     *
     * @param data the container; not changed
     * @return the data, a new array; null, with nothing thrown, where {@code data} is null,
     *     shorter than 6 bytes, or does not check out (made under another key, changed or cut)
     * @throws OutOfMemoryError {@code "Out of memory"} where the result cannot be made
     */
    public static native byte[] _Decrypt(byte[] data);

    /**
     * Encrypts one 16-byte block with AES-128 under the given key, as it stands: no chaining,
     * no padding, no check (the block cipher alone, as the FIPS-197 test vectors give it). Any
     * thread; does not block.
     *
     * @param key the key: its first 16 bytes; not changed
     * @param block the block: its first 16 bytes; not changed
     * @return a new 16-byte array; null where {@code key} or {@code block} is null or shorter
     *     than 16 bytes
     * @throws OutOfMemoryError {@code "Out of memory"} where the result cannot be made
     */
    public static native byte[] _AesEncrypt(byte[] key, byte[] block);

    /**
     * Decrypts one 16-byte block with AES-128 under the given key: the inverse of
     * {@link #_AesEncrypt _AesEncrypt}. Any thread; does not block.
     *
     * @param key the key: its first 16 bytes; not changed
     * @param block the block: its first 16 bytes; not changed
     * @return a new 16-byte array; null where {@code key} or {@code block} is null or shorter
     *     than 16 bytes
     * @throws OutOfMemoryError {@code "Out of memory"} where the result cannot be made
     */
    public static native byte[] _AesDecrypt(byte[] key, byte[] block);

    /**
     * Makes a configuration key text: a record of the password's MD5 digest and the flag,
     * guarded by a CRC-16 and sealed with AES-128 under the library key, as 64 upper-case
     * hexadecimal characters. Nothing random enters it: the same password and flag always give
     * the same key text. Only a library built with the same library key accepts it. Any
     * thread; does not block.
     *
     * @param cryptActive whether encryption is active for the controller
     * @param password the password, digested in its modified UTF-8 bytes; null stands for the
     *     empty password
     * @return a new 64-byte array of characters (ASCII), not a {@link String}; null (with the
     *     VM's error thrown) only where the VM cannot lend the password's characters
     * @throws OutOfMemoryError {@code "Out of memory"} where the result cannot be made
     */
    public static native byte[] keyCreate(boolean cryptActive, String password);

    /**
     * Changes the flag of a configuration key text and keeps its password digest: gives what {@link
     * #keyCreate keyCreate} would give for the same password and {@code cryptActive}, in upper
     * case. Any thread; does not block.
     *
     * @param cryptActive the new flag
     * @param key the key text, 64 hexadecimal characters of either case; not changed
     * @return a new 64-byte key text; null, with nothing thrown, where {@code key} is null, is
     *     not 64 bytes long, or does not check out (sealed under another library key, or
     *     changed: its CRC-16 does not fit)
     * @throws NumberFormatException where a pair of its characters is not hexadecimal (as
     *     {@link #Hex2Bytes Hex2Bytes} reads them), with the message {@code "invalid hex format"}
     * @throws OutOfMemoryError {@code "Out of memory"} where the result cannot be made
     */
    public static native byte[] keyModify(boolean cryptActive, byte[] key);

    /**
     * Tells whether a configuration key text checks out: 64 hexadecimal characters that open
     * under the library key with a fitting CRC-16. Any thread; does not block.
     *
     * @param key the key text; not changed
     * @return true where it checks out; false, with nothing thrown, where {@code key} is null,
     *     is not 64 bytes long, was sealed under another library key or was changed (a changed
     *     one passes only by chance, about once in 65536)
     * @throws NumberFormatException where a pair of its characters is not hexadecimal, with the
     *     message {@code "invalid hex format"}
     */
    public static native boolean keyIsValid(byte[] key);

    /**
     * Tells whether a configuration key text says that encryption is active. Any thread; does
     * not block.
     *
     * @param key the key text; not changed
     * @return true where the key text checks out (as {@link #keyIsValid keyIsValid}) and its flag
     *     is set; false where the flag is clear, and where {@code key} is null or does not check
     *     out
     * @throws NumberFormatException where a pair of its characters is not hexadecimal, with the
     *     message {@code "invalid hex format"}
     */
    public static native boolean cryptActiv(byte[] key);

    /**
     * Derives the challenge identifier: the MD5 digest of (the MD5 digest of {@code text}) XOR
     * {@code pw} XOR {@code otid}. Nothing random and no key enters it; exchanging {@code otid}
     * and {@code pw} gives the same identifier. Any thread; does not block.
     *
     * @param otid 16 bytes; not changed
     * @param pw 16 bytes; not changed
     * @param text the text, digested in its modified UTF-8 bytes (an empty text is valid)
     * @return a new 16-byte array; null, with nothing thrown, where an argument is null or the
     *     result cannot be made
     * @throws KQControllerConfigException where {@code otid} is not 16 bytes long (tested
     *     first), or {@code pw} is not, with the messages
     *     <ul><li>{@code "invalid otid buf."}</li><li>{@code "invalid pw buf."}</li></ul>
     */
    public static native byte[] _getCID(byte[] otid, byte[] pw, String text)
            throws KQControllerConfigException;

    /**
     * Writes a file to the controller by TFTP over UDP (RFC 1350, port 69, "octet" mode,
     * 512-byte blocks, one packet in flight). The controller's transfer port is learnt from its
     * first answer; datagrams from anywhere else are answered with an ERROR and ignored.
     *
     * <p>Blocking: the calling thread, until the last block is acknowledged. Each packet waits
     * 5 s for its answer and is sent again, 5 times in all, so an unanswered packet fails the
     * call 25 s after its first send (a send the socket refuses is repeated up to 5 times, 1 s
     * apart, on top). Only the awaited answer moves on, so no call outlives its last progress by
     * more than about 30 s; a slow controller that answers in time keeps it going. A host name
     * or another text that is no dotted IPv4 address is not resolved and fails the same way.
     * Works on a copy of {@code data} taken at the start. Any thread; several at once.
     *
     * @param host the controller's IPv4 address in dotted form, such as {@code 192.168.0.10}
     * @param fileName the file's name on the controller, sent in its modified UTF-8 bytes, at
     *     most 507 of them
     * @param data the file's contents, of any length (a length divisible by 512, none
     *     included, ends with an empty block); not changed
     * @throws KQControllerConfigWriteException where the transfer fails, with one of the
     *     messages
     *     <ul>
     *     <li>{@code "Socket Creation failed"} (also before {@link #init() init} on Windows)</li>
     *     <li>{@code "transaction failed, aborting\n"}: no answer in time, a send, wait or
     *     receive failed, or a datagram was longer than 516 bytes; an ERROR packet goes to the
     *     controller</li>
     *     <li>{@code "transaction failed with \"EBADOP\", aborting\n"}: a datagram shorter
     *     than 4 bytes; an ERROR packet goes to the controller</li>
     *     <li>{@code "no ack received"}: the controller answered with another packet than an
     *     ACK or ERROR</li>
     *     <li>{@code "file name too long for a TFTP request"}: before anything is sent</li>
     *     <li>the text of the controller's ERROR packet, such as {@code "Access violation"}</li>
     *     </ul>
     *     Nothing is thrown, and nothing is sent, where an argument is null.
     * @throws OutOfMemoryError {@code "Out of memory"} where the copy of {@code data} cannot be
     *     made
     */
    public static native void tftpSend(String host, String fileName, byte[] data)
            throws KQControllerConfigWriteException;

    /**
     * Reads a file from the controller by TFTP over UDP (as {@link #tftpSend tftpSend}: port 69,
     * 512-byte blocks, the transfer port learnt from the first answer). A repeated previous
     * block makes it send its last ACK again; the ACK of the last block is sent once and not
     * waited for.
     *
     * <p>Blocking: as {@link #tftpSend tftpSend}: 5 s per try, 5 tries per packet (the request or
     * an ACK), so a dead controller fails the call after about 25 s; the whole call is as long as
     * the file takes. The file is gathered in native memory and copied once into the result. Any
     * thread; several at once.
     *
     * @param host the controller's IPv4 address in dotted form
     * @param fileName the file's name on the controller, at most 507 modified UTF-8 bytes
     * @return the file's contents, a new array (an empty one for an empty file); null where
     *     {@code host} or {@code fileName} is null (nothing is sent then), and after a failure
     * @throws KQControllerConfigReadException where the transfer fails, with one of the
     *     messages
     *     <ul>
     *     <li>{@code "Socket Creation failed"} (also before {@link #init() init} on Windows)</li>
     *     <li>{@code "transaction failed, aborting\n"}: no answer in time, a send, wait or
     *     receive failed, or a datagram was longer than 516 bytes; an ERROR packet goes to the
     *     controller</li>
     *     <li>{@code "transaction failed with \"EBADOP\", aborting\n"}: a datagram shorter
     *     than 4 bytes; an ERROR packet goes to the controller</li>
     *     <li>{@code "no DATA received"}: the controller answered with another packet than a
     *     DATA or ERROR</li>
     *     <li>{@code "file name too long for a TFTP request"}: before anything is sent</li>
     *     <li>the text of the controller's ERROR packet, such as {@code "File not found"}</li>
     *     </ul>
     * @throws OutOfMemoryError {@code "Out of memory"} where the received file cannot grow (also
     *     past the largest Java array, 2 GiB less one byte)
     */
    public static native byte[] tftpRecv(String host, String fileName)
            throws KQControllerConfigReadException;

    /**
     * Writes a file to the controller by STFTP: the TFTP packets in frames (a 2-byte length,
     * then the packet) over one TCP connection to port 57007, in lock-step, with no resending.
     * With {@code encrypted} the request and DATA opcodes carry the flag 0x8000 and the DATA
     * payloads form one AES-128-OFB stream under the library key (the controller must hold the
     * same key). After the last ACK the library waits for the controller to close the
     * connection before it returns.
     *
     * <p><b>The caller's array:</b> an encrypted send encrypts {@code data} in place. After a
     * success the array holds the encrypted bytes that were sent, not the file; keep a copy
     * (or pass {@code data.clone()}) where the plain file is needed again. After a failure it
     * holds exactly what was passed, so a retry with the same array sends the file. A plain send
     * does not change the array. The send works on a copy of {@code data} taken at the start.
     *
     * <p>Blocking: the calling thread, for the whole transfer. The connect waits as long as the
     * system's TCP connect time-out (on Linux about 2 minutes for an address whose packets
     * vanish; a refused port fails at once). Then every frame, sent or received, must be
     * complete within 60 s of the start of its wait, so a silent or trickling controller fails
     * the call 60 s into a frame; writing the ERROR frame after a failure is bounded the same
     * way. The wait for the close after the last ACK ends after 60 s or 1 MiB in all, as a
     * success. The whole call is as long as the file takes. Any thread; several at once.
     *
     * @param ipv6 whether {@code host} is an IPv6 address
     * @param largeBlocks 16380-byte blocks where true, 512-byte blocks where false; the
     *     controller must use the same (it is not told)
     * @param encrypted whether the file's contents travel encrypted
     * @param host the controller's address: an IPv4 address in dotted form, or with
     *     {@code ipv6} an IPv6 address with an optional {@code %scope} number, such as
     *     {@code fe80::1%12}; host names are not resolved
     * @param fileName the file's name on the controller, in modified UTF-8 at most 507 bytes
     *     (512-byte blocks) or 16375 bytes (large blocks)
     * @param data the file's contents, of any length; encrypted in place by an encrypted send
     *     that succeeds (above)
     * @throws KQControllerConfigWriteException where the transfer fails after connecting, with
     *     one of the messages
     *     <ul>
     *     <li>{@code "transaction failed, aborting\n"}: a frame not sent or received within
     *     60 s, the connection closed or failed, or a frame longer than the block size allows;
     *     an ERROR frame goes to the controller</li>
     *     <li>{@code "transaction failed with \"EBADOP\", aborting\n"}: a frame of 0 to 3
     *     bytes; an ERROR frame goes to the controller</li>
     *     <li>{@code "no ack received"}: another packet than an ACK (a flagged ACK included) or
     *     ERROR</li>
     *     <li>{@code "invalid block received"}: an ACK of another block</li>
     *     <li>{@code "file name too long for the block size"}: before connecting</li>
     *     <li>the text of the controller's ERROR packet</li>
     *     </ul>
     *     Nothing is thrown, and nothing is sent, where {@code host}, {@code fileName} or
     *     {@code data} is null.
     * @throws KQControllerConfigReadException where the connection cannot be made (this class
     *     for a send too), with one of the messages
     *     <ul>
     *     <li>{@code "connect failed (inet_pton)"}: {@code host} is no address of the family
     *     {@code ipv6} chooses, or {@link #init() init} has not run</li>
     *     <li>{@code "Socket Creation failed"}</li>
     *     <li>{@code "connect failed"}: refused, unreachable, or the connect timed out</li>
     *     </ul>
     * @throws OutOfMemoryError {@code "Out of memory"} where the copy of {@code data} or the
     *     transfer's buffers cannot be made
     */
    public static native void stftpSend(boolean ipv6, boolean largeBlocks, boolean encrypted,
                                        String host, String fileName, byte[] data)
            throws KQControllerConfigWriteException, KQControllerConfigReadException;

    /**
     * Reads a file from the controller by STFTP (as {@link #stftpSend stftpSend}: frames over one
     * TCP connection to port 57007, lock-step, optionally encrypted under the library key). After
     * the ACK of the last block the library waits for the controller to close the connection; a
     * whole DATA frame of the next block in that wait (a controller with 512-byte blocks read with
     * {@code largeBlocks}) fails the read rather than return a cut file.
     *
     * <p>Blocking: as {@link #stftpSend stftpSend}: the system's TCP connect time-out, then 60 s
     * for each frame to be complete, then at most 60 s for the close; the whole call is as long as
     * the file takes. The file is gathered in native memory and copied once into the result. Any
     * thread; several at once.
     *
     * @param ipv6 whether {@code host} is an IPv6 address
     * @param largeBlocks 16380-byte blocks where true, 512-byte blocks where false; the
     *     controller must use the same
     * @param encrypted whether the file's contents travel encrypted
     * @param host the controller's address, as for {@link #stftpSend stftpSend}
     * @param fileName the file's name on the controller, in modified UTF-8 at most 507 bytes
     *     (512-byte blocks) or 16375 bytes (large blocks)
     * @return the file's contents, decrypted where {@code encrypted}, a new array (an empty one
     *     for an empty file); null where {@code host} or {@code fileName} is null (nothing is
     *     sent then), and after a failure
     * @throws KQControllerConfigReadException where the connection or the transfer fails, with
     *     one of the messages
     *     <ul>
     *     <li>{@code "connect failed (inet_pton)"}: {@code host} is no address of the family
     *     {@code ipv6} chooses, or {@link #init() init} has not run</li>
     *     <li>{@code "Socket Creation failed"}</li>
     *     <li>{@code "connect failed"}: refused, unreachable, or the connect timed out</li>
     *     <li>{@code "transaction failed, aborting\n"}: a frame not sent or received within
     *     60 s, the connection closed or failed, or a frame longer than the block size allows
     *     (a controller with large blocks read with 512-byte blocks); an ERROR frame goes to the
     *     controller</li>
     *     <li>{@code "transaction failed with \"EBADOP\", aborting\n"}: a frame of 0 to 3
     *     bytes; an ERROR frame goes to the controller</li>
     *     <li>{@code "no DATA received"}: another packet than a DATA or ERROR</li>
     *     <li>{@code "invalid block received"}: a DATA of another block (a repeated or skipped
     *     one), or more DATA after the last block</li>
     *     <li>{@code "encrypted DATA in a plain transfer"}: a flagged DATA where
     *     {@code encrypted} is false</li>
     *     <li>{@code "file name too long for the block size"}: before connecting</li>
     *     <li>the text of the controller's ERROR packet, such as {@code "File not found"}</li>
     *     </ul>
     * @throws OutOfMemoryError {@code "Out of memory"} where the received file cannot grow (also
     *     past the largest Java array, 2 GiB less one byte)
     */
    public static native byte[] stftpRecv(boolean ipv6, boolean largeBlocks, boolean encrypted,
                                          String host, String fileName)
            throws KQControllerConfigReadException;
}
