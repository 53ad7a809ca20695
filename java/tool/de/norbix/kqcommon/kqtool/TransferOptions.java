package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerConfigReadException;
import de.norbix.kqcommon.tools.LibraryTexts;
import de.norbix.kqcommon.tools.KQControllerConfigWriteException;
import de.norbix.kqcommon.tools.KQControllerTools;
import java.math.BigDecimal;
import java.util.Set;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import picocli.CommandLine.Option;

/** What send, recv, push, pull and status share: the transport and its choices, and the one transfer call. */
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

    @Option(names = "--timeout", paramLabel = "SECONDS", defaultValue = "0",
            description = "Count a transfer that has not ended within SECONDS as failed. Default 0: the"
                    + " library's own bounds (TFTP gives up after 25 s without an answer, STFTP after 60 s, a"
                    + " connect after the system's time-out, about 2 minutes). The abandoned transfer goes on in"
                    + " the background until those bounds end it, and a retry does not wait for it.")
    double timeout;

    /** The start of the failure of a transfer past --timeout. */
    private static final String TIMED_OUT = "not done within ";

    /** The library's own failure texts; any other text of its transfer exceptions is the controller's ERROR. */
    private static final Set<String> LIBRARY_TEXTS = Set.of(LibraryTexts.SOCKET_CREATION_FAILED,
            LibraryTexts.NO_DATA_RECEIVED, LibraryTexts.NO_ACK_RECEIVED, LibraryTexts.TRANSACTION_FAILED,
            LibraryTexts.TRANSACTION_FAILED_EBADOP, LibraryTexts.CONNECT_FAILED, LibraryTexts.CONNECT_FAILED_INET_PTON,
            LibraryTexts.INVALID_BLOCK_RECEIVED, LibraryTexts.TFTP_FILE_NAME_TOO_LONG,
            LibraryTexts.FILE_NAME_TOO_LONG_MESSAGE, LibraryTexts.UNEXPECTED_ENCRYPTED_DATA_MESSAGE,
            LibraryTexts.TRANSFER_CANCELLED, LibraryTexts.TRANSFER_DEADLINE);

    /** Where the calls that --timeout may abandon run; their threads never keep the VM alive. */
    private static ExecutorService calls;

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

    /** Reads {@code name} from the controller at the numeric {@code address}; the library's failure as one line. */
    byte[] recv(String address, String name) throws Exception {
        Native.ready();
        byte[] data = within(() -> udp
                ? KQControllerTools.tftpRecv(address, name)
                : KQControllerTools.stftpRecv(ipv6, largeBlocks, encrypt, address, name));
        if (data == null) throw new ToolFailure("the transfer failed");
        return data;
    }

    /**
     * Writes {@code data} as {@code name}. An encrypted send encrypts the array it is given in
     * place, so it gets a copy: {@code data} stays the original bytes, for a retry among others.
     */
    void send(String address, String name, byte[] data) throws Exception {
        Native.ready();
        byte[] sent = encrypt ? data.clone() : data;
        within(() -> {
            if (udp) {
                KQControllerTools.tftpSend(address, name, sent);
            } else {
                KQControllerTools.stftpSend(ipv6, largeBlocks, encrypt, address, name, sent);
            }
            return null;
        });
    }

    private <T> T within(Callable<T> call) throws Exception {
        if (timeout <= 0) return call.call();
        Future<T> f;
        synchronized (TransferOptions.class) {
            if (calls == null) {
                calls = Executors.newCachedThreadPool(r -> {
                    Thread t = new Thread(r, "kqtool-transfer");
                    t.setDaemon(true);
                    return t;
                });
            }
            f = calls.submit(call);
        }
        try {
            return f.get((long) (timeout * 1e9), TimeUnit.NANOSECONDS);
        } catch (TimeoutException x) {
            f.cancel(true);
            throw new ToolFailure(TIMED_OUT + new BigDecimal(timeout).stripTrailingZeros().toPlainString()
                    + " s (--timeout)");
        } catch (ExecutionException x) {
            Throwable c = x.getCause();
            if (c instanceof Exception) throw (Exception) c;
            if (c instanceof Error) throw (Error) c;
            throw x;
        }
    }

    /** A failure a new attempt may get past: a time-out or a connection failure, not an answer of the controller. */
    static boolean retryable(Throwable x) {
        String m = x.getMessage() == null ? "" : x.getMessage();
        if (x instanceof ToolFailure) return m.startsWith(TIMED_OUT);
        return m.equals(LibraryTexts.CONNECT_FAILED) || m.equals(LibraryTexts.TRANSACTION_FAILED)
                || m.equals(LibraryTexts.SOCKET_CREATION_FAILED);
    }

    /** The controller answered with an ERROR packet (no such file, access violation, disk full, ...). */
    static boolean refused(Throwable x) {
        return (x instanceof KQControllerConfigReadException || x instanceof KQControllerConfigWriteException)
                && !LIBRARY_TEXTS.contains(x.getMessage())
                && !(x.getMessage() != null && x.getMessage().startsWith(LibraryTexts.TRANSFER_LIMIT_PREFIX));
    }

    /**
     * A failed transfer's line, naming what was tried ("recv cfg.bin from") and where: "recv cfg.bin
     * from 127.0.0.9 (STFTP/TCP, 512-byte blocks): connect failed"; for large blocks that went wrong,
     * a hint at the other size.
     */
    ToolFailure failure(String tried, Hosts.Host h, Throwable x) {
        return new ToolFailure(tried + " " + via(h) + ": " + ToolFailure.describe(x) + hint(x));
    }

    /** "192.0.2.10 (STFTP/TCP, 512-byte blocks)", "ctl-7 (192.0.2.10, STFTP/TCP, 512-byte blocks)": one parenthesis. */
    String via(Hosts.Host h) {
        return h.text() + " (" + (h.named() ? h.address() + ", " : "") + describe() + ")";
    }

    /** " (the controller may use 512-byte blocks: ...)" where large blocks may be what went wrong. */
    String hint(Throwable x) {
        String m = x.getMessage() == null ? "" : x.getMessage();
        if (!largeBlocks || !(m.equals(LibraryTexts.TRANSACTION_FAILED) || m.equals(LibraryTexts.TRANSACTION_FAILED_EBADOP)
                || m.equals(LibraryTexts.INVALID_BLOCK_RECEIVED))) return "";
        return "; the controller may use 512-byte blocks: try without --large-blocks";
    }
}
