package de.norbix.kqcommon.kqtool;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.ClosedChannelException;
import java.nio.channels.WritableByteChannel;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.function.Function;

/**
 * What a receive writes into, as the bytes arrive: hashed (SHA-256), compared with a local file
 * where there is one to compare with, and stored where asked (a replacement's temporary file,
 * standard output, a private copy). Nothing of the file is held beyond one slice.
 *
 * <p>A store that fails is kqtool's own failure, not the controller's: the line it makes of it
 * ({@link #failure()}) is what the command reports, whatever the library then says.
 */
final class Incoming implements WritableByteChannel {
    /** The bytes are hashed, compared and stored this many at a time. */
    private static final int SLICE = 64 << 10;

    private final WritableByteChannel store;
    private final Function<IOException, ToolFailure> storeFailure;
    private final Local compared;
    private final MessageDigest sha = newSha256();
    private final byte[] slice = new byte[SLICE];
    private final byte[] theirs;
    private long bytes;
    private long differing;
    private ToolFailure failure;
    private String digest;
    private boolean closed;

    /**
     * @param store where the bytes go; null for nowhere (a comparison only)
     * @param storeFailure kqtool's line for a store that fails
     * @param compared the local file the bytes are compared with; null for none
     */
    Incoming(WritableByteChannel store, Function<IOException, ToolFailure> storeFailure, Local compared) {
        this.store = store;
        this.storeFailure = storeFailure;
        this.compared = compared;
        this.theirs = compared == null ? null : new byte[SLICE];
    }

    /** Bytes compared with {@code local} and kept nowhere (status, a read-back, push --if-changed). */
    static Incoming comparing(Local local) {
        return new Incoming(null, null, local);
    }

    /** Bytes for standard output (recv FILE -): a failed write is standard output's failure, a closed pipe quiet. */
    static Incoming toStandardOutput(java.io.OutputStream stdout) {
        return new Incoming(java.nio.channels.Channels.newChannel(stdout), LocalFiles::standardOutputFailure, null);
    }

    @Override
    public int write(ByteBuffer src) throws IOException {
        if (closed) throw new ClosedChannelException();
        int n = src.remaining();
        while (src.hasRemaining()) {
            int k = Math.min(SLICE, src.remaining());
            src.get(slice, 0, k);
            sha.update(slice, 0, k);
            if (compared != null) {
                try {
                    compare(k);
                } catch (IOException e) {
                    if (failure == null) {
                        failure = ToolFailure.of(Failures.LOCAL, "cannot read " + compared.name() + ": " + LocalFiles.reason(e));
                    }
                    throw e;
                }
            }
            if (store != null) stored(k);
            bytes += k;
        }
        return n;
    }

    private void stored(int k) throws IOException {
        ByteBuffer b = ByteBuffer.wrap(slice, 0, k);
        try {
            while (b.hasRemaining()) store.write(b);
        } catch (IOException e) {
            if (failure == null) failure = storeFailure.apply(e);
            throw e;
        }
    }

    /** Counts the bytes of this slice that are not the local file's at their place (those past its end too). */
    private void compare(int k) throws IOException {
        int mine = compared.read(bytes, theirs, k);
        for (int at = 0; at < mine; ) {
            int d = Arrays.mismatch(slice, at, mine, theirs, at, mine);
            if (d < 0) break;
            differing++;
            at += d + 1;
        }
        differing += k - mine;
    }

    /** The bytes received so far. */
    long bytes() {
        return bytes;
    }

    /** Their SHA-256 in lower-case hexadecimal, as sha256sum prints it; once the receive is done. */
    String sha256() {
        if (digest == null) digest = hex(sha);
        return digest;
    }

    /** Whether what arrived is exactly the local file compared with. */
    boolean same() {
        return differences() == 0;
    }

    /** The bytes that differ from the local file's, those past either end counted. */
    private long differences() {
        return differing + Math.max(0, compared.size() - bytes);
    }

    /** "N of M bytes": how many bytes of what arrived are not the local file's; null where none. */
    String difference() {
        long d = differences();
        if (d == 0) return null;
        long size = compared.size();
        return d + " of " + size + " bytes" + (bytes == size ? "" : " (it holds " + bytes + ")");
    }

    /** kqtool's line for the store's failure; null where the store did not fail. */
    ToolFailure failure() {
        return failure;
    }

    @Override
    public boolean isOpen() {
        return !closed;
    }

    /** Ends the writing here; the store itself stays open (its owner closes it). */
    @Override
    public void close() {
        closed = true;
    }

    static MessageDigest newSha256() {
        try {
            return MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("SHA-256 is missing from this VM", e);
        }
    }

    static String hex(MessageDigest d) {
        return HexFormat.of().formatHex(d.digest());
    }
}
