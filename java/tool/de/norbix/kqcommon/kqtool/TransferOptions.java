package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.ControllerTransfer;
import de.norbix.kqcommon.tools.FailureKind;
import de.norbix.kqcommon.tools.LibraryTexts;
import de.norbix.kqcommon.tools.TransferProgress;
import de.norbix.kqcommon.tools.Transport;
import java.io.InputStream;
import java.math.BigDecimal;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import picocli.CommandLine.Option;

/**
 * What send, recv, push, pull and status share: the transport and its choices, and the one transfer
 * call, under a control: --timeout is its deadline and --max-size its limit, and the way out
 * (Ctrl-C) cancels it, so the library sends the controller its ERROR and closes the connection.
 */
final class TransferOptions {
    @Option(names = "--udp", description = "Plain TFTP over UDP port 69 (IPv4, 512-byte blocks, no encryption)."
            + " Default: STFTP over TCP port 57007.")
    boolean udp;

    @Option(names = "--ipv6", description = "STFTP over IPv6: the host is an IPv6 address (a %%scope number or"
            + " interface name is allowed) or a name resolved to IPv6.")
    boolean ipv6;

    @Option(names = "--large-blocks", description = "STFTP: 16380-byte blocks instead of 512."
            + " The controller must use the same size.")
    boolean largeBlocks;

    @Option(names = "--encrypt", description = "STFTP: encrypt the file contents (AES-128-OFB under the library key;"
            + " compare `kqtool key check-value` with the controller's first).")
    boolean encrypt;

    @Option(names = "--timeout", paramLabel = "SECONDS", defaultValue = "600",
            description = "The most one transfer may take, from the connect to its end (default: ${DEFAULT-VALUE} s;"
                    + " 0: none beyond the library's own bounds). Past it the transfer is stopped: the controller"
                    + " is sent an ERROR and the connection closed before anything else (a retry) starts.")
    double timeout;

    /** The start of the failure of a transfer past --timeout. */
    private static final String TIMED_OUT = "not done within ";

    /** The most a receive takes in, in bytes (0: none but the protocol's); --max-size of the commands that receive. */
    long maxBytes = SizeLimit.DEFAULT;

    /** Transfers running now: Ctrl-C (the VM going down) cancels them, so that each controller gets its ERROR. */
    private static final Set<ControllerTransfer> RUNNING = ConcurrentHashMap.newKeySet();
    private static boolean hooked;
    private static boolean leaving;
    /** How long the way out waits for cancelled transfers to send their ERROR and close. */
    private static final long CANCEL_WAIT_NANOS = 1_000_000_000L;

    void check() throws ToolFailure {
        if (udp && (ipv6 || largeBlocks || encrypt)) {
            throw ToolFailure.usage("--udp cannot be combined with --ipv6, --large-blocks or --encrypt");
        }
        if (!(timeout >= 0 && timeout <= 86400)) throw ToolFailure.usage("--timeout must be 0 to 86400 seconds");
    }

    String describe() {
        if (udp) return "TFTP/UDP";
        return "STFTP/TCP" + (ipv6 ? " IPv6" : "") + (largeBlocks ? ", 16380-byte blocks" : ", 512-byte blocks")
                + (encrypt ? ", encrypted" : "");
    }

    /** The transport the options choose (after {@link #check()}: --udp with none of the STFTP choices). */
    Transport transport() {
        if (udp) return Transport.udp();
        Transport t = Transport.stftp();
        if (ipv6) t = t.ipv6();
        if (largeBlocks) t = t.largeBlocks();
        return encrypt ? t.encrypted() : t;
    }

    /**
     * Reads {@code name} from the controller at the numeric {@code address} into {@code into}, the
     * bytes passing as they arrive; the library's failure, or where {@code into} could not store
     * them, kqtool's line for that (the controller told with its ERROR either way).
     */
    void recv(String address, String name, Incoming into) throws Exception {
        Native.ready();
        ControllerTransfer t = control(true, null);
        long n;
        try {
            n = t.receive(transport(), address, name, into);
        } catch (Exception e) {
            if (into.failure() != null) throw into.failure();
            throw e;
        } finally {
            RUNNING.remove(t);
        }
        if (n < 0) throw ToolFailure.of(Failures.UNKNOWN, "the transfer failed");
    }

    /** Writes the plain file {@code file} as {@code name}, read by its name (its size the progress total). */
    long send(String address, String name, Path file) throws Exception {
        return sending((t, c) -> c.send(t, address, name, file));
    }

    /** Writes {@code file} as {@code name}: a plain file by its name, a temporary copy as a stream. */
    long send(String address, String name, Local file) throws Exception {
        if (file.path() != null) return send(address, name, file.path());
        return sending((t, c) -> c.send(t, address, name, file.reader()));
    }

    /** Writes what {@code in} holds, to its end (standard input, a pipe), as {@code name}. */
    long send(String address, String name, InputStream in) throws Exception {
        return sending((t, c) -> c.send(t, address, name, in));
    }

    /** One send of the library's forms. */
    private interface Sending {
        void run(Transport t, ControllerTransfer c) throws Exception;
    }

    /**
     * Runs one send under its control; returns the bytes sent, as the last progress report gives
     * them. The file is only read, encrypted or not: every attempt starts from its bytes.
     */
    private long sending(Sending send) throws Exception {
        Native.ready();
        long[] sent = {0};
        ControllerTransfer t = control(false, (done, total) -> sent[0] = done);
        try {
            send.run(transport(), t);
        } finally {
            RUNNING.remove(t);
        }
        return sent[0];
    }

    /**
     * One transfer's control: --timeout as its deadline, --max-size for a receive, the live line's
     * meter and {@code also} told of the progress.
     */
    private ControllerTransfer control(boolean receive, TransferProgress also) {
        ControllerTransfer t = new ControllerTransfer();
        if (timeout > 0) t.deadline(Duration.ofNanos((long) (timeout * 1e9)));
        if (receive && maxBytes > 0) t.maxBytes(maxBytes);
        Progress.Meter meter = Progress.meter();
        if (meter != null || also != null) {
            t.onProgress((done, total) -> {
                if (meter != null) meter.update(done, total);
                if (also != null) also.progress(done, total);
            });
        }
        synchronized (RUNNING) {
            if (!hooked && !leaving) {
                hooked = Streams.onExit("kqtool-cancel-transfers", TransferOptions::cancelRunning);
                leaving = !hooked;
            }
            if (leaving) t.cancel();
            RUNNING.add(t);
        }
        return t;
    }

    /** On the way out: every running transfer cancelled, and a moment for each to send its ERROR and close. */
    private static void cancelRunning() {
        synchronized (RUNNING) {
            leaving = true;
            for (ControllerTransfer t : RUNNING) t.cancel();
        }
        long end = System.nanoTime() + CANCEL_WAIT_NANOS;
        try {
            while (!RUNNING.isEmpty() && System.nanoTime() < end) Thread.sleep(10);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /**
     * A failed transfer's line, naming what was tried ("recv cfg.bin from") and where: "recv cfg.bin
     * from 127.0.0.9 (STFTP/TCP, 512-byte blocks): connect failed"; for large blocks that went wrong,
     * a hint at the other size.
     */
    ToolFailure failure(String tried, Hosts.Host h, Throwable x) {
        return new ToolFailure(tried + " " + via(h) + ": " + reason(x));
    }

    /**
     * A failed transfer's reason in kqtool's words: a deadline as --timeout's, a size limit as
     * --max-size's, a connect failure with the system's reason ("connect failed: connection
     * refused", "connect failed: no answer within 20 s"), and a hint where the block sizes may differ.
     */
    String reason(Throwable x) {
        FailureKind kind = Failures.kind(x);
        // The connect's own reason: refused, no route, or nothing answered (also where --timeout ended the wait).
        Throwable why = x.getCause();
        boolean system = why instanceof java.net.SocketException || why instanceof java.net.SocketTimeoutException;
        if (system && why.getMessage() != null) {
            if (kind == FailureKind.DEADLINE) return LibraryTexts.CONNECT_FAILED + ": " + why.getMessage();
            if (Failures.connecting(kind) || kind == FailureKind.SOCKET) {
                return ToolFailure.describe(x) + ": " + why.getMessage();
            }
        }
        if (kind == FailureKind.DEADLINE) return TIMED_OUT + seconds(timeout) + " s (--timeout)";
        if (kind == FailureKind.SIZE_LIMIT) return ToolFailure.describe(x) + " (--max-size)";
        // A file that could not be read to its length: the system's reason too.
        if (kind == FailureKind.LOCAL_FILE && x.getCause() != null) {
            return ToolFailure.describe(x) + ": " + ToolFailure.describe(x.getCause());
        }
        return ToolFailure.describe(x) + hint(x);
    }

    private static String seconds(double s) {
        return new BigDecimal(s).stripTrailingZeros().toPlainString();
    }

    /** "192.0.2.10 (STFTP/TCP, 512-byte blocks)", "ctl-7 (192.0.2.10, STFTP/TCP, 512-byte blocks)": one parenthesis. */
    String via(Hosts.Host h) {
        return h.text() + " (" + (h.named() ? h.address() + ", " : "") + describe() + ")";
    }

    /**
     * "; the controller may use 512-byte blocks: ..." where the failure's kind says the block sizes
     * may be what went wrong (STFTP only: TFTP has one size), either way.
     */
    String hint(Throwable x) {
        if (udp || !Failures.blockSizeMayDiffer(x)) return "";
        return largeBlocks ? "; the controller may use 512-byte blocks: try without --large-blocks"
                : "; the controller may use 16380-byte blocks: try --large-blocks";
    }
}
