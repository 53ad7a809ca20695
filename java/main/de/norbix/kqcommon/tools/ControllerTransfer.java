package de.norbix.kqcommon.tools;

import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.ConnectException;
import java.net.SocketTimeoutException;
import java.nio.ByteBuffer;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.channels.ReadableByteChannel;
import java.nio.channels.WritableByteChannel;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.time.Duration;
import java.util.Objects;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;
import java.util.function.Supplier;

/**
 * One transfer to or from a controller that its caller controls: a deadline for the whole
 * transfer, a limit on the bytes a receive takes in, progress as it goes, and {@link #cancel()}
 * from any thread.
 *
 * <p>A transfer is a {@link #receive(Transport, String, String) receive} or a
 * {@link #send(Transport, String, String, byte[]) send} over a {@link Transport}: TFTP over UDP,
 * or STFTP with its address family, block size and encryption. These are the four transfers of
 * {@link KQControllerTools} ({@code tftpRecv}, {@code tftpSend}, {@code stftpRecv},
 * {@code stftpSend}): the same bytes on the wire, the same resend schedule, the same messages for
 * the same failures, the same encryption. Load the library and call
 * {@link KQControllerTools#init()} first, as for those.
 *
 * <p>One object serves one transfer: set it up, run one transfer (blocking, or with an
 * {@code Async} variant on an executor), then throw it away. Starting a second transfer on it
 * throws {@link IllegalStateException}. The setters return the object for chaining and must be
 * called before the transfer starts. {@link #cancel()} may be called from any thread at any time,
 * also before the start; everything else is for one thread at a time.
 *
 * <p>A transfer ended by {@link #cancel()}, by its deadline or by {@link #maxBytes(long)} fails
 * with the exception the same call throws for a failure of its own
 * ({@link KQControllerConfigReadException} for receives, {@link KQControllerConfigWriteException}
 * for sends), whose message is one of
 * <ul>
 *   <li>{@code "transfer cancelled"} (also when the progress listener threw: its exception is
 *       the cause),
 *   <li>{@code "transfer deadline passed"},
 *   <li>{@code "transfer stopped at its size limit of N bytes"} (N the limit).
 * </ul>
 * The controller is sent the ERROR packet (TFTP) or frame (STFTP) the library sends on its own
 * failures, code 0 with the message above as its text, and the connection is closed; the call returns within 200 ms of the cancel or the
 * deadline, from whatever it waits for (the connect, the answer to the request, a block, a
 * resend pause). A cancel or deadline during the STFTP drain (after the last block was
 * acknowledged, while the library waits for the controller to close) ends the drain and the
 * transfer succeeds: the controller has the whole file, or the caller has. A {@code cancel()}
 * before the start makes the transfer fail at once without sending anything.
 *
 * <p>Every exception of a transfer says what made it fail: {@link ControllerFailure#kind()}
 * ({@link FailureKind#CANCELLED}, {@link FailureKind#DEADLINE}, {@link FailureKind#SIZE_LIMIT} for
 * the three above, {@link FailureKind#CONTROLLER_ERROR} with
 * {@link ControllerFailure#controllerErrorCode()} for the controller's own ERROR, whatever its
 * text). Branch on it, not on the message.
 *
 * <p>A failed STFTP connect carries the system's reason as the cause of its exception (the
 * message stays "connect failed"): a {@link ConnectException} with a message such as
 * {@code "connection refused"}, {@code "no route to host"}, {@code "network is unreachable"}, or
 * a {@link SocketTimeoutException} with {@code "no answer within N s"} where nothing answered
 * (the system gave up, or the deadline passed first), N the time waited (where the deadline
 * ended it, counted from the transfer's start, as the deadline is): whole seconds, rounded, or
 * milliseconds ({@code "no answer within 300 ms"}) for a wait under a second.
 *
 * <p>Example: a GUI worker with a Cancel button and a progress bar.
 * <pre>{@code
 * ControllerTransfer transfer = new ControllerTransfer()
 *         .deadline(Duration.ofMinutes(2))
 *         .maxBytes(64L << 20)
 *         .onProgress((done, total) -> SwingUtilities.invokeLater(() -> bar.setValue((int) (done >> 10))));
 * cancelButton.addActionListener(e -> transfer.cancel());
 * transfer.receiveAsync(Transport.stftp().largeBlocks().encrypted(), host, "config.cfg", worker)
 *         .whenComplete((file, failure) -> SwingUtilities.invokeLater(() -> show(file, failure)));
 * }</pre>
 */
public final class ControllerTransfer {
    private static final String CANCELLED = LibraryTexts.TRANSFER_CANCELLED;
    // The direct buffer between the VM and the library.
    private static final int BUFFER_BYTES = 1 << 20;
    private static final String ONE_TRANSFER = "a ControllerTransfer runs one transfer";

    private final Object lock = new Object();
    private long deadlineMillis;
    private long maxBytes;
    private TransferProgress listener;
    private long total = -1;
    private Throwable listenerFailure;
    // A transfer through the buffer: the buffer, the stream it fills from or drains to, the
    // bytes filled in all, and what the stream threw.
    private ByteBuffer buffer;
    private ReadableByteChannel fillFrom;
    private WritableByteChannel drainTo;
    private long filled;
    private Throwable localFailure;
    private String connectReason;
    private boolean connectUnanswered;
    // Guarded by lock: the native control while the transfer runs (0 before and after it).
    private long handle;
    private boolean started;
    private boolean cancelled;

    /** A control with no deadline, no limit and no listener. */
    public ControllerTransfer() {}

    /**
     * Sets the time the whole transfer may take, counted from its start: the connect, the
     * request, every block and every wait. Past it the transfer fails with
     * {@code "transfer deadline passed"}.
     *
     * @param whole the time allowed; null or zero for none (the library's own bounds still hold)
     * @return this object
     * @throws IllegalArgumentException for a negative duration
     * @throws IllegalStateException once the transfer has started
     */
    public ControllerTransfer deadline(Duration whole) {
        if (whole != null && whole.isNegative()) throw new IllegalArgumentException("negative deadline: " + whole);
        long millis = whole == null ? 0 : saturatedMillis(whole);
        synchronized (lock) {
            checkNotStarted();
            deadlineMillis = millis;
        }
        return this;
    }

    /**
     * Sets the most bytes a receive takes in: it fails with
     * {@code "transfer stopped at its size limit of N bytes"} as soon as a block arrives that
     * would take the file past {@code limit}, before that block is acknowledged, so no more than
     * the limit plus one block is ever held. A file of exactly {@code limit} bytes is received.
     * Sends ignore it.
     *
     * @param limit the limit in bytes; zero for none
     * @return this object
     * @throws IllegalArgumentException for a negative limit
     * @throws IllegalStateException once the transfer has started
     */
    public ControllerTransfer maxBytes(long limit) {
        if (limit < 0) throw new IllegalArgumentException("negative limit: " + limit);
        synchronized (lock) {
            checkNotStarted();
            maxBytes = limit;
        }
        return this;
    }

    /**
     * Sets the listener told of the transfer's progress (see {@link TransferProgress}: on the
     * transfer's thread, at most every 100 ms, and once at the end of a successful transfer with
     * the final count). A listener that throws while the transfer runs cancels it: the call
     * throws {@code "transfer cancelled"} with the listener's exception (checked ones too) as its
     * cause. The final call comes after the transfer has succeeded, and an exception from it
     * cannot undo that: the call returns the file (or, for a send, returns normally), and the
     * exception goes to the calling thread's
     * {@link Thread.UncaughtExceptionHandler uncaught-exception handler}.
     *
     * @param listener the listener, or null for none
     * @return this object
     * @throws IllegalStateException once the transfer has started
     */
    public ControllerTransfer onProgress(TransferProgress listener) {
        synchronized (lock) {
            checkNotStarted();
            this.listener = listener;
        }
        return this;
    }

    /**
     * Cancels the transfer: from any thread, at any time, as often as wanted. A running transfer
     * fails with {@code "transfer cancelled"} within 200 ms (ERROR sent, connection closed); one
     * not started yet fails at its start without sending anything; one that has ended is not
     * changed. Never blocks beyond a short lock.
     *
     * <p>The blocking call, and a future of an {@code Async} variant, then end with the read or
     * write exception whose {@link ControllerFailure#kind() kind()} is
     * {@link FailureKind#CANCELLED}. A future cancelled with its own {@code cancel(boolean)} is
     * different: it cancels the transfer the same way, but the future itself completes at once
     * with a {@link java.util.concurrent.CancellationException} (what its {@code get} and
     * {@code join} throw), and the transfer's own exception is not seen through it.
     */
    public void cancel() {
        synchronized (lock) {
            cancelled = true;
            if (handle != 0) nativeCancel(handle);
        }
    }

    /**
     * Receives a file over {@code transport} under this control, as the same choices of
     * {@link KQControllerTools} do ({@link KQControllerTools#tftpRecv(String, String)} for
     * {@link Transport#udp()},
     * {@link KQControllerTools#stftpRecv(boolean, boolean, boolean, String, String)} for
     * {@link Transport#stftp()}). Blocks until the file is in (over STFTP: and the controller
     * closed, or the drain's bounds ran out), the transfer fails, or it is stopped.
     *
     * @param transport how the controller is reached
     * @param host the controller's address: IPv4, or IPv6 (with an optional "%" scope) for
     *     {@link Transport#ipv6()}
     * @param fileName the file's name on the controller
     * @return a new array holding the file (decrypted where the transport is encrypted); null
     *     (nothing thrown) when {@code host} or {@code fileName} is null
     * @throws KQControllerConfigReadException for every failure of the transfer, an STFTP connect
     *     failure included (with the system's reason as the cause, see the class), with the
     *     library's message, or one of the messages of a stopped transfer
     * @throws NullPointerException when {@code transport} is null (before anything starts)
     * @throws IllegalStateException when this object has run a transfer before
     * @throws OutOfMemoryError "Out of memory" when the library's memory runs out
     */
    public byte[] receive(Transport transport, String host, String fileName) throws KQControllerConfigReadException {
        Objects.requireNonNull(transport, "transport");
        long h = begin(-1);
        try {
            byte[] file = transport.isStftp()
                    ? nativeStftpRecv(h, transport.isIpv6(), transport.hasLargeBlocks(), transport.isEncrypted(), host,
                            fileName)
                    : nativeTftpRecv(h, host, fileName);
            finishRead(file == null ? -1 : file.length);
            return file;
        } catch (KQControllerConfigReadException e) {
            throw withCause(e);
        } finally {
            end();
        }
    }

    /**
     * Sends a file over {@code transport} under this control, as the same choices of
     * {@link KQControllerTools} do ({@link KQControllerTools#tftpSend(String, String, byte[])} for
     * {@link Transport#udp()},
     * {@link KQControllerTools#stftpSend(boolean, boolean, boolean, String, String, byte[])} for
     * {@link Transport#stftp()}). Blocks until the controller acknowledged the last block (over
     * STFTP: and closed, or the drain's bounds ran out), the transfer fails, or it is stopped. The
     * array is only read, but for an encrypted transport: a send that succeeds leaves the
     * ciphertext in {@code data}, as the plain method does; one that fails or is stopped leaves
     * {@code data} as it came.
     *
     * @param transport how the controller is reached
     * @param host the controller's address: IPv4, or IPv6 (with an optional "%" scope) for
     *     {@link Transport#ipv6()}
     * @param fileName the file's name on the controller
     * @param data the file; nothing happens when {@code host}, {@code fileName} or {@code data} is
     *     null
     * @throws KQControllerConfigWriteException for every failure of the transfer (over STFTP: after
     *     the connect), with the library's message, or one of the messages of a stopped transfer
     * @throws KQControllerConfigReadException over STFTP, for a failed connect (with the system's
     *     reason as the cause, see the class) and for a transfer stopped during the connect
     * @throws NullPointerException when {@code transport} is null (before anything starts)
     * @throws IllegalStateException when this object has run a transfer before
     * @throws OutOfMemoryError "Out of memory" when the library's memory runs out
     */
    public void send(Transport transport, String host, String fileName, byte[] data)
            throws KQControllerConfigWriteException, KQControllerConfigReadException {
        Objects.requireNonNull(transport, "transport");
        long h = begin(data == null ? -1 : data.length);
        try {
            if (transport.isStftp()) {
                nativeStftpSend(h, transport.isIpv6(), transport.hasLargeBlocks(), transport.isEncrypted(), host,
                        fileName, data);
            } else {
                nativeTftpSend(h, host, fileName, data);
            }
            finishSend(data == null ? -1 : data.length);
        } catch (KQControllerConfigWriteException e) {
            throw withCause(e);
        } catch (KQControllerConfigReadException e) {
            throw withCause(e);
        } finally {
            end();
        }
    }

    /**
     * {@link #receive(Transport, String, String)} on {@code executor}.
     *
     * @param transport how the controller is reached
     * @param host the controller's address
     * @param fileName the file's name on the controller
     * @param executor runs the transfer (it blocks one of its threads for the transfer's time)
     * @return a future of the file, completed exceptionally with what the blocking call throws;
     *     its {@code cancel(true)} (or {@code cancel(false)}) cancels the native transfer as
     *     {@link #cancel()} does, and completes the future with a
     *     {@link java.util.concurrent.CancellationException} (see {@link #cancel()})
     * @throws NullPointerException when {@code transport} or {@code executor} is null
     */
    public CompletableFuture<byte[]> receiveAsync(Transport transport, String host, String fileName,
                                                  Executor executor) {
        Objects.requireNonNull(transport, "transport");
        return async(executor, call(() -> receive(transport, host, fileName)));
    }

    /**
     * {@link #send(Transport, String, String, byte[])} on {@code executor}. For an encrypted
     * transport the caller must not touch {@code data} until the future completes (the send works
     * on it in place).
     *
     * @param transport how the controller is reached
     * @param host the controller's address
     * @param fileName the file's name on the controller
     * @param data the file
     * @param executor runs the transfer (it blocks one of its threads for the transfer's time)
     * @return a future completed with null, or exceptionally with what the blocking call throws;
     *     its {@code cancel} cancels the native transfer as {@link #cancel()} does, and
     *     completes the future with a {@link java.util.concurrent.CancellationException}
     * @throws NullPointerException when {@code transport} or {@code executor} is null
     */
    public CompletableFuture<Void> sendAsync(Transport transport, String host, String fileName, byte[] data,
                                             Executor executor) {
        Objects.requireNonNull(transport, "transport");
        return async(executor, ControllerTransfer.<Void>call(() -> {
            send(transport, host, fileName, data);
            return null;
        }));
    }

    // ---- files and streams ----

    /**
     * Receives a file over {@code transport} into the file {@code target}, as
     * {@link #receive(Transport, String, String)} does, without holding the file in memory: the
     * bytes go through one direct buffer of at most 1 MiB into a new temporary file in
     * {@code target}'s own directory, private to its owner (mode 0600 where the file system has
     * POSIX permissions) and created without following a link. When the transfer succeeds the
     * temporary file is moved over {@code target} atomically, replacing a file there. After any
     * failure it is deleted and {@code target} is as it was: nothing of a partial file is left at
     * that name, nor in the directory.
     *
     * @param transport how the controller is reached
     * @param host the controller's address (see {@link #receive(Transport, String, String)})
     * @param fileName the file's name on the controller
     * @param target where the file goes
     * @return the bytes received; -1 (nothing thrown, nothing written) when {@code host} or
     *     {@code fileName} is null
     * @throws KQControllerConfigReadException for every failure of the transfer, as for
     *     {@link #receive(Transport, String, String)}; a local failure (the temporary file cannot
     *     be created, written or moved) has the kind {@link FailureKind#LOCAL_FILE}, the message
     *     {@code "the received file could not be stored"} and the {@link java.io.IOException} as
     *     its cause, and the controller is sent ERROR 0
     * @throws NullPointerException when {@code transport} or {@code target} is null (before
     *     anything starts)
     * @throws IllegalStateException when this object has run a transfer before
     */
    public long receive(Transport transport, String host, String fileName, Path target)
            throws KQControllerConfigReadException {
        Objects.requireNonNull(transport, "transport");
        Objects.requireNonNull(target, "target");
        if (host == null || fileName == null) return -1;
        synchronized (lock) {
            if (started) throw new IllegalStateException(ONE_TRANSFER);
        }
        TransferFile file;
        try {
            file = TransferFile.beside(target);
        } catch (IOException e) {
            throw localFailure(new KQControllerConfigReadException(LibraryTexts.TRANSFER_SINK_FAILED,
                    FailureKind.LOCAL_FILE, -1), e);
        }
        try {
            long received = receive(transport, host, fileName, file.channel());
            file.commit(target);
            return received;
        } catch (IOException e) {
            throw localFailure(new KQControllerConfigReadException(LibraryTexts.TRANSFER_SINK_FAILED,
                    FailureKind.LOCAL_FILE, -1), e);
        } finally {
            file.discard();
        }
    }

    /**
     * Receives a file over {@code transport} into {@code out}, as
     * {@link #receive(Transport, String, String)} does, without holding the file in memory: the
     * bytes go through one direct buffer of at most 1 MiB and are written to {@code out} as they
     * arrive. After a failure {@code out} has what arrived until then. The stream is neither
     * flushed nor closed.
     *
     * @param transport how the controller is reached
     * @param host the controller's address (see {@link #receive(Transport, String, String)})
     * @param fileName the file's name on the controller
     * @param out where the file goes
     * @return the bytes received; -1 (nothing thrown, nothing written) when {@code host} or
     *     {@code fileName} is null
     * @throws KQControllerConfigReadException for every failure of the transfer, as for
     *     {@link #receive(Transport, String, String)}; when {@code out} throws, the kind
     *     {@link FailureKind#LOCAL_FILE}, the message {@code "the received file could not be
     *     stored"} and what it threw as the cause (the controller is sent ERROR 0)
     * @throws NullPointerException when {@code transport} or {@code out} is null (before anything
     *     starts)
     * @throws IllegalStateException when this object has run a transfer before
     */
    public long receive(Transport transport, String host, String fileName, OutputStream out)
            throws KQControllerConfigReadException {
        Objects.requireNonNull(out, "out");
        return receive(transport, host, fileName, Channels.newChannel(out));
    }

    /**
     * Receives a file over {@code transport} into {@code out}, as the {@link OutputStream} form
     * does: written as it arrives, {@code out} neither closed nor flushed, and after a failure it
     * has what arrived. {@code out} must be in blocking mode.
     *
     * @param transport how the controller is reached
     * @param host the controller's address (see {@link #receive(Transport, String, String)})
     * @param fileName the file's name on the controller
     * @param out where the file goes
     * @return the bytes received; -1 (nothing thrown, nothing written) when {@code host} or
     *     {@code fileName} is null
     * @throws KQControllerConfigReadException for every failure of the transfer, as for
     *     {@link #receive(Transport, String, String, OutputStream)}
     * @throws NullPointerException when {@code transport} or {@code out} is null (before anything
     *     starts)
     * @throws IllegalStateException when this object has run a transfer before
     */
    public long receive(Transport transport, String host, String fileName, WritableByteChannel out)
            throws KQControllerConfigReadException {
        Objects.requireNonNull(transport, "transport");
        Objects.requireNonNull(out, "out");
        long h = begin(-1);
        buffer = ByteBuffer.allocateDirect(BUFFER_BYTES);
        drainTo = out;
        try {
            long received = transport.isStftp()
                    ? nativeStftpRecvInto(h, transport.isIpv6(), transport.hasLargeBlocks(), transport.isEncrypted(),
                            host, fileName, buffer)
                    : nativeTftpRecvInto(h, host, fileName, buffer);
            finishRead(received);
            return received;
        } catch (KQControllerConfigReadException e) {
            throw withCause(e);
        } finally {
            drainTo = null;
            buffer = null;
            end();
        }
    }

    /**
     * Sends the file {@code source} over {@code transport}, as
     * {@link #send(Transport, String, String, byte[])} does, without holding the file in memory:
     * its bytes go through one direct buffer of at most 1 MiB. The length is the file's size,
     * taken once when the send starts, and is the progress listener's {@code total}. The file is
     * only read, also for an encrypted transport.
     *
     * @param transport how the controller is reached
     * @param host the controller's address (see {@link #receive(Transport, String, String)})
     * @param fileName the file's name on the controller
     * @param source the file to send
     * @throws KQControllerConfigWriteException for every failure of the transfer, as for
     *     {@link #send(Transport, String, String, byte[])}; a local failure (the file cannot be
     *     opened or read, or it is shorter than its size at the start) has the kind
     *     {@link FailureKind#LOCAL_FILE}, the message {@code "the file to send could not be read
     *     to its length"} and the {@link java.io.IOException} as its cause, and the controller is
     *     sent ERROR 0
     * @throws KQControllerConfigReadException over STFTP, for a failed connect (see
     *     {@link #send(Transport, String, String, byte[])})
     * @throws NullPointerException when {@code transport} or {@code source} is null (before
     *     anything starts)
     * @throws IllegalStateException when this object has run a transfer before
     */
    public void send(Transport transport, String host, String fileName, Path source)
            throws KQControllerConfigWriteException, KQControllerConfigReadException {
        Objects.requireNonNull(transport, "transport");
        Objects.requireNonNull(source, "source");
        if (host == null || fileName == null) return;
        try (FileChannel in = FileChannel.open(source, StandardOpenOption.READ)) {
            sendFrom(transport, host, fileName, in, in.size());
        } catch (IOException e) {
            throw localFailure(new KQControllerConfigWriteException(LibraryTexts.TRANSFER_SOURCE_FAILED,
                    FailureKind.LOCAL_FILE, -1), e);
        }
    }

    /**
     * Sends what {@code in} holds, to its end, over {@code transport}, as
     * {@link #send(Transport, String, String, byte[])} does, without holding the file in memory:
     * its bytes go through one direct buffer of at most 1 MiB. The length is not known before the
     * stream ends (the progress listener's {@code total} is -1); a file whose length is a
     * multiple of the block size ends with an empty block. The stream is not closed.
     *
     * @param transport how the controller is reached
     * @param host the controller's address (see {@link #receive(Transport, String, String)})
     * @param fileName the file's name on the controller
     * @param in the file to send
     * @throws KQControllerConfigWriteException for every failure of the transfer, as for
     *     {@link #send(Transport, String, String, byte[])}; when {@code in} throws, the kind
     *     {@link FailureKind#LOCAL_FILE}, the message {@code "the file to send could not be read
     *     to its length"} and what it threw as the cause (the controller is sent ERROR 0)
     * @throws KQControllerConfigReadException over STFTP, for a failed connect (see
     *     {@link #send(Transport, String, String, byte[])})
     * @throws NullPointerException when {@code transport} or {@code in} is null (before anything
     *     starts)
     * @throws IllegalStateException when this object has run a transfer before
     */
    public void send(Transport transport, String host, String fileName, InputStream in)
            throws KQControllerConfigWriteException, KQControllerConfigReadException {
        Objects.requireNonNull(in, "in");
        send(transport, host, fileName, Channels.newChannel(in));
    }

    /**
     * Sends what {@code in} holds, to its end, over {@code transport}, as the
     * {@link InputStream} form does: the length unknown until the channel ends, {@code in} not
     * closed. {@code in} must be in blocking mode.
     *
     * @param transport how the controller is reached
     * @param host the controller's address (see {@link #receive(Transport, String, String)})
     * @param fileName the file's name on the controller
     * @param in the file to send
     * @throws KQControllerConfigWriteException for every failure of the transfer, as for
     *     {@link #send(Transport, String, String, InputStream)}
     * @throws KQControllerConfigReadException over STFTP, for a failed connect (see
     *     {@link #send(Transport, String, String, byte[])})
     * @throws NullPointerException when {@code transport} or {@code in} is null (before anything
     *     starts)
     * @throws IllegalStateException when this object has run a transfer before
     */
    public void send(Transport transport, String host, String fileName, ReadableByteChannel in)
            throws KQControllerConfigWriteException, KQControllerConfigReadException {
        Objects.requireNonNull(transport, "transport");
        Objects.requireNonNull(in, "in");
        if (host == null || fileName == null) return;
        sendFrom(transport, host, fileName, in, -1);
    }

    /**
     * {@link #receive(Transport, String, String, Path)} on {@code executor}.
     *
     * @param transport how the controller is reached
     * @param host the controller's address
     * @param fileName the file's name on the controller
     * @param target where the file goes
     * @param executor runs the transfer (it blocks one of its threads for the transfer's time)
     * @return a future of the bytes received, completed exceptionally with what the blocking call
     *     throws; its {@code cancel} cancels the native transfer as {@link #cancel()} does, and
     *     completes the future with a {@link java.util.concurrent.CancellationException}
     * @throws NullPointerException when {@code transport}, {@code target} or {@code executor} is
     *     null
     */
    public CompletableFuture<Long> receiveAsync(Transport transport, String host, String fileName, Path target,
                                                Executor executor) {
        Objects.requireNonNull(transport, "transport");
        Objects.requireNonNull(target, "target");
        return async(executor, call(() -> receive(transport, host, fileName, target)));
    }

    /**
     * {@link #send(Transport, String, String, Path)} on {@code executor}.
     *
     * @param transport how the controller is reached
     * @param host the controller's address
     * @param fileName the file's name on the controller
     * @param source the file to send
     * @param executor runs the transfer (it blocks one of its threads for the transfer's time)
     * @return a future completed with null, or exceptionally with what the blocking call throws;
     *     its {@code cancel} cancels the native transfer as {@link #cancel()} does, and
     *     completes the future with a {@link java.util.concurrent.CancellationException}
     * @throws NullPointerException when {@code transport}, {@code source} or {@code executor} is
     *     null
     */
    public CompletableFuture<Void> sendAsync(Transport transport, String host, String fileName, Path source,
                                             Executor executor) {
        Objects.requireNonNull(transport, "transport");
        Objects.requireNonNull(source, "source");
        return async(executor, ControllerTransfer.<Void>call(() -> {
            send(transport, host, fileName, source);
            return null;
        }));
    }

    // A send through the buffer from `in`, of `length` bytes (-1: to the stream's end).
    private void sendFrom(Transport transport, String host, String fileName, ReadableByteChannel in, long length)
            throws KQControllerConfigWriteException, KQControllerConfigReadException {
        long h = begin(length);
        buffer = ByteBuffer.allocateDirect(BUFFER_BYTES);
        fillFrom = in;
        try {
            if (transport.isStftp()) {
                nativeStftpSendFrom(h, transport.isIpv6(), transport.hasLargeBlocks(), transport.isEncrypted(), host,
                        fileName, buffer, length);
            } else {
                nativeTftpSendFrom(h, host, fileName, buffer, length);
            }
            finishSend(length >= 0 ? length : filled);
        } catch (KQControllerConfigWriteException e) {
            // A file that ended before its length gave no exception of its own.
            if (e.kind() == FailureKind.LOCAL_FILE && localFailure == null && listenerFailure == null && length >= 0) {
                localFailure = new EOFException("the file ended after " + filled + " of its " + length + " bytes");
            }
            throw withCause(e);
        } catch (KQControllerConfigReadException e) {
            throw withCause(e);
        } finally {
            fillFrom = null;
            buffer = null;
            end();
        }
    }

    // Called by the library on the transfer's thread: writes the buffer's first `count` bytes to
    // the receive's stream; false (what it threw kept) when that failed.
    private boolean drainFromNative(int count) {
        try {
            buffer.clear().limit(count);
            while (buffer.hasRemaining()) drainTo.write(buffer);
            return true;
        } catch (Throwable e) {
            localFailure = e;
            return false;
        }
    }

    // Called by the library on the transfer's thread: fills the buffer from its start as far as
    // the send's stream goes and says how far (short of the capacity: the stream ended); -1 (what
    // it threw kept) when that failed.
    private int fillFromNative() {
        try {
            buffer.clear();
            while (buffer.hasRemaining() && fillFrom.read(buffer) >= 0) {
                // Until full or at the end.
            }
            filled += buffer.position();
            return buffer.position();
        } catch (Throwable e) {
            localFailure = e;
            return -1;
        }
    }

    private static <E extends Exception> E localFailure(E e, Throwable cause) {
        if (e.getCause() == null) e.initCause(cause);
        return e;
    }

    // ---- the transfer's life ----

    private long begin(long length) {
        synchronized (lock) {
            if (started) throw new IllegalStateException(ONE_TRANSFER);
            started = true;
            total = length;
            long h = nativeOpen(deadlineMillis, maxBytes);
            if (h == 0) throw new OutOfMemoryError(LibraryTexts.TRANSFER_OUT_OF_MEMORY);
            handle = h;
            if (cancelled) nativeCancel(h);
            return h;
        }
    }

    private void end() {
        synchronized (lock) {
            nativeClose(handle);
            handle = 0;
        }
    }

    private void checkNotStarted() {
        if (started) throw new IllegalStateException("the transfer has started");
    }

    // Called by the library on the transfer's thread: false stops the transfer.
    private boolean progressFromNative(long done) {
        if (listener == null) return true;
        try {
            listener.progress(done, total);
            return true;
        } catch (Throwable e) {
            // Checked ones too: a listener in another language may throw one it does not declare.
            listenerFailure = e;
            return false;
        }
    }

    // Called by the library before it throws for a failed connect: the system's reason in words,
    // and whether nothing answered (the system gave up waiting, or the deadline passed first).
    private void reasonFromNative(String reason, boolean nothingAnswered) {
        connectReason = reason;
        connectUnanswered = nothingAnswered;
    }

    // After the native call returned: a listener that threw cancelled the transfer; otherwise
    // the final progress of the `count` bytes moved (-1: nothing was, no call).
    private void finishRead(long count) throws KQControllerConfigReadException {
        if (listenerFailure != null) throw withCause(new KQControllerConfigReadException(CANCELLED));
        if (count >= 0) finalProgress(count);
    }

    private void finishSend(long count) throws KQControllerConfigWriteException {
        if (listenerFailure != null) throw withCause(new KQControllerConfigWriteException(CANCELLED));
        if (count >= 0) finalProgress(count);
    }

    // The last call of the listener, after the transfer succeeded: what it throws cannot undo
    // that, and goes to the thread's uncaught-exception handler.
    private void finalProgress(long done) {
        if (listener == null) return;
        try {
            listener.progress(done, total);
        } catch (Throwable e) {
            Thread self = Thread.currentThread();
            self.getUncaughtExceptionHandler().uncaughtException(self, e);
        }
    }

    private <E extends Exception> E withCause(E e) {
        Throwable cause = listenerFailure != null ? listenerFailure : localFailure;
        if (cause == null && connectReason != null) {
            cause = connectUnanswered
                    ? new SocketTimeoutException(connectReason)
                    : new ConnectException(connectReason);
        }
        if (cause != null && e.getCause() == null) e.initCause(cause);
        return e;
    }

    private static long saturatedMillis(Duration d) {
        try {
            return Math.max(d.toMillis(), d.isZero() ? 0 : 1);
        } catch (ArithmeticException tooLong) {
            return Long.MAX_VALUE / 4;
        }
    }

    // ---- the futures ----

    @FunctionalInterface
    private interface Transfer<T> {
        T run() throws Exception;
    }

    private static <T> Supplier<T> call(Transfer<T> transfer) {
        return () -> {
            try {
                return transfer.run();
            } catch (RuntimeException e) {
                throw e;
            } catch (Exception e) {
                throw new java.util.concurrent.CompletionException(e);
            }
        };
    }

    private <T> CompletableFuture<T> async(Executor executor, Supplier<T> transfer) {
        Objects.requireNonNull(executor, "executor");
        CompletableFuture<T> future = new CompletableFuture<T>() {
            @Override
            public boolean cancel(boolean mayInterruptIfRunning) {
                ControllerTransfer.this.cancel();
                return super.cancel(mayInterruptIfRunning);
            }
        };
        executor.execute(() -> {
            if (future.isDone()) return;
            try {
                future.complete(transfer.get());
            } catch (java.util.concurrent.CompletionException e) {
                future.completeExceptionally(e.getCause());
            } catch (Throwable t) {
                future.completeExceptionally(t);
            }
        });
        return future;
    }

    // ---- the library ----

    private static native long nativeOpen(long deadlineMillis, long maxBytes);
    private static native void nativeCancel(long handle);
    private static native void nativeClose(long handle);
    private native byte[] nativeTftpRecv(long handle, String host, String fileName)
            throws KQControllerConfigReadException;
    private native void nativeTftpSend(long handle, String host, String fileName, byte[] data)
            throws KQControllerConfigWriteException;
    private native byte[] nativeStftpRecv(long handle, boolean ipv6, boolean largeBlocks, boolean encrypted,
                                          String host, String fileName) throws KQControllerConfigReadException;
    private native void nativeStftpSend(long handle, boolean ipv6, boolean largeBlocks, boolean encrypted,
                                        String host, String fileName, byte[] data)
            throws KQControllerConfigWriteException, KQControllerConfigReadException;
    private native long nativeTftpRecvInto(long handle, String host, String fileName, ByteBuffer buffer)
            throws KQControllerConfigReadException;
    private native long nativeStftpRecvInto(long handle, boolean ipv6, boolean largeBlocks, boolean encrypted,
                                            String host, String fileName, ByteBuffer buffer)
            throws KQControllerConfigReadException;
    private native void nativeTftpSendFrom(long handle, String host, String fileName, ByteBuffer buffer, long length)
            throws KQControllerConfigWriteException;
    private native void nativeStftpSendFrom(long handle, boolean ipv6, boolean largeBlocks, boolean encrypted,
                                            String host, String fileName, ByteBuffer buffer, long length)
            throws KQControllerConfigWriteException, KQControllerConfigReadException;
}
