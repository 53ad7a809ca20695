/**
 * The controller tools library: moving configuration files to and from a controller, by TFTP
 * over UDP and by STFTP over TCP (optionally encrypted under the library key), configuration
 * keys, encrypted containers, MD5 and the hexadecimal and address helpers, all static methods of
 * {@link de.norbix.kqcommon.tools.KQControllerTools}. Failures of a transfer are
 * {@link de.norbix.kqcommon.tools.KQControllerConfigReadException} and
 * {@link de.norbix.kqcommon.tools.KQControllerConfigWriteException} with the library's fixed
 * messages (two of them, the "transaction failed" texts, end with a line feed). A key text or
 * container that does not check out gives null or false, not an exception. Every method may be
 * called from any thread, also from several at once, once {@code init} has returned.
 *
 * <h2>Start</h2>
 * Once per VM, before anything else (with the release jar on the class path, the library comes
 * out of the jar; on JDK 22 and later add {@code --enable-native-access=ALL-UNNAMED} to the
 * {@code java} command line, or {@code Enable-Native-Access: ALL-UNNAMED} to the manifest of the
 * application's jar, or the VM prints a warning when the library loads):
 * <pre>{@code
 * KQControllerTools.loadLibrary();
 * KQControllerTools.init();   // before it, STFTP fails with "connect failed (inet_pton)"
 * }</pre>
 *
 * <h2>A configuration key</h2>
 * A 64-character key text (a {@code byte[]} of ASCII characters) that seals the password's MD5
 * digest and whether encryption is active, under the library key:
 * <pre>{@code
 * byte[] key = KQControllerTools.keyCreate(true, "secret");
 * boolean valid = KQControllerTools.keyIsValid(key);     // false for a changed or foreign one
 * boolean active = KQControllerTools.cryptActiv(key);    // true
 * byte[] off = KQControllerTools.keyModify(false, key);  // null where key does not check out
 * String text = new String(key, StandardCharsets.US_ASCII);
 * }</pre>
 *
 * <h2>A container</h2>
 * Data of any length sealed with AES-128 (CBC, a length and a CRC-16 inside), under a key of the
 * caller's or, with the one-argument forms, under the library key:
 * <pre>{@code
 * byte[] aesKey = "0123456789abcdef".getBytes(StandardCharsets.US_ASCII);   // its first 16 bytes
 * byte[] sealed = KQControllerTools._Encrypt(aesKey, data);
 * byte[] opened = KQControllerTools._Decrypt(aesKey, sealed);
 * if (opened == null) {
 *     // wrong key, or the container was changed or cut: nothing is thrown
 * }
 * byte[] forThisLibrary = KQControllerTools._Encrypt(data);   // opened by _Decrypt(forThisLibrary)
 * }</pre>
 *
 * <h2>A receive and a send</h2>
 * TFTP over UDP (port 69, 512-byte blocks; a dead controller fails after about 25 s), and STFTP
 * over TCP (port 57007; 512- or 16380-byte blocks, as the controller uses; each frame within 60 s),
 * plain and encrypted:
 * <pre>{@code
 * try {
 *     byte[] config = KQControllerTools.tftpRecv("192.168.0.10", "config.bin");
 *     KQControllerTools.tftpSend("192.168.0.10", "config.bin", config);
 *
 *     // STFTP, IPv4, large blocks, plain
 *     byte[] plain = KQControllerTools.stftpRecv(false, true, false, "192.168.0.10", "config.bin");
 *     KQControllerTools.stftpSend(false, true, false, "192.168.0.10", "config.bin", plain);
 *
 *     // STFTP, IPv6, 512-byte blocks, encrypted under the library key
 *     byte[] secret = KQControllerTools.stftpRecv(true, false, true, "fe80::1%2", "config.bin");
 *     // An encrypted send encrypts the array in place: after a success it holds what was sent,
 *     // so pass a copy where the file is still needed (after a failure it is as passed).
 *     KQControllerTools.stftpSend(true, false, true, "fe80::1%2", "config.bin", secret.clone());
 * } catch (KQControllerConfigReadException | KQControllerConfigWriteException e) {
 *     // e.getMessage(): "connect failed", "transaction failed, aborting\n", "File not found", ...
 *     // ((ControllerFailure) e).kind(): CONNECT_REFUSED, NO_ANSWER, CONTROLLER_ERROR (then
 *     // controllerErrorCode() is the controller's code), ... (see FailureKind)
 * }
 * }</pre>
 * Each transfer blocks its thread until it is over, and {@code Thread.interrupt()} does not
 * reach it.
 *
 * <h2>A transfer with a deadline, a limit, progress and a cancel</h2>
 * {@code ControllerTransfer} runs the same four transfers under the caller's control, one
 * transfer per object, over a {@code Transport} ({@code Transport.udp()}, or
 * {@code Transport.stftp()} with {@code .ipv6()}, {@code .largeBlocks()}, {@code .encrypted()}
 * chained); {@code cancel()} may come from any thread, such as a GUI's Cancel button:
 * <pre>{@code
 * AtomicLong received = new AtomicLong();                  // for the GUI's timer to show
 * ControllerTransfer transfer = new ControllerTransfer()
 *         .deadline(Duration.ofMinutes(2))                   // the whole transfer
 *         .maxBytes(64L << 20)                               // a receive fails past 64 MiB
 *         .onProgress((done, total) -> received.set(done));  // total is -1 for a receive
 * cancelButton.addActionListener(e -> transfer.cancel());    // from any thread
 * // on a worker thread:
 * byte[] file = transfer.receive(Transport.stftp().largeBlocks().encrypted(), "192.168.0.10", "config.bin");
 * }</pre>
 * Files of any size move without an array of them: {@code receive(transport, host, name, Path)}
 * (into a private temporary file beside the target, moved over it only when whole), or an
 * {@code OutputStream} or {@code WritableByteChannel}; {@code send(transport, host, name, Path)},
 * or an {@code InputStream} or {@code ReadableByteChannel}, through one direct buffer of 1 MiB:
 * <pre>{@code
 * long bytes = new ControllerTransfer().receive(Transport.stftp(), "192.168.0.10", "config.bin",
 *         Path.of("backup", "config.bin"));
 * }</pre>
 * A transfer ended by {@code cancel()}, its deadline or its limit throws the exception that the
 * same failure of the transfer would, with a message that says which; its {@code kind()} says
 * what made any transfer fail, for a program to branch on.
 *
 * <p>A whole window to run and copy from, with host and file fields, Receive, Send, a progress
 * bar, Cancel and the failure's kind in words: {@code examples/swing/example/ControllerWindow.java}
 * in the source tree, built as {@code build/kqexample.jar}; {@code scripts/example-window.sh}
 * starts it against a simulated controller slowed down so that progress and Cancel can be seen.
 */
package de.norbix.kqcommon.tools;
