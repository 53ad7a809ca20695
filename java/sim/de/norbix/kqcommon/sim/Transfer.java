package de.norbix.kqcommon.sim;

import java.io.ByteArrayOutputStream;
import java.net.InetSocketAddress;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;

/**
 * One transfer as the simulated controller saw it: its request, outcome, file contents and
 * transcript. Filled in by the controller's threads while it runs; every getter returns a
 * snapshot and may be called at any time.
 *
 * <p>A transfer is <em>finished</em> when its outcome is decided (for a read: the ACK of the
 * last DATA arrived; for a write: the file is stored and the last ACK sent; or a failure). It
 * is <em>closed</em> when the controller stopped listening for it: over TFTP after a linger
 * period in which late packets are still recorded (and a repeated last DATA is acknowledged
 * again), over STFTP when the connection is closed.
 */
public final class Transfer {
    public enum Transport { TFTP, STFTP }

    public enum Outcome {
        /** Not finished yet. */
        RUNNING,
        /** The whole file went across. */
        COMPLETED,
        /** The request was answered with an ERROR (missing file, access violation, or by script). */
        REFUSED,
        /** The client sent an ERROR. */
        CLIENT_ERROR,
        /** The client sent something that does not fit; the controller answered ERROR 4 (TFTP) or closed. */
        PROTOCOL_ERROR,
        /** No answer within the retransmissions, or nothing for the idle time-out. */
        TIMED_OUT,
        /** The connection closed or failed before the end. */
        CONNECTION_LOST,
        /** The script ended it (an ERROR sent in place of a packet, a close in mid-frame). */
        SCRIPTED,
        /** The simulated controller was closed while it ran. */
        STOPPED,
        /** The simulated controller itself failed (out of memory, a file it could not read or write). */
        FAILED
    }

    private final int id;
    private final Transport transport;
    private final InetSocketAddress client;
    private final java.net.InetAddress controller;
    private final Instant started = Instant.now();
    private final List<Packet> packets = new ArrayList<>();
    private final boolean recording;
    private final CountDownLatch finished = new CountDownLatch(1);
    private final CountDownLatch closed = new CountDownLatch(1);
    private final ByteArrayOutputStream data = new ByteArrayOutputStream();
    private long count;
    private volatile Request request;
    private volatile int blockSize;
    private volatile Outcome outcome = Outcome.RUNNING;
    private volatile String detail = "";
    private volatile long closedNanos;
    private final java.util.concurrent.atomic.AtomicInteger lost = new java.util.concurrent.atomic.AtomicInteger();
    private volatile Runnable onFinish = () -> {};
    private volatile Runnable onRequest = () -> {};

    Transfer(int id, Transport transport, InetSocketAddress client, java.net.InetAddress controller,
            boolean recording) {
        this.id = id;
        this.transport = transport;
        this.client = client;
        this.controller = controller;
        this.recording = recording;
    }

    /** Counts transfers from 1 in the order they started. */
    public int id() {
        return id;
    }

    public Transport transport() {
        return transport;
    }

    /** The client's address and port (its TFTP transfer ID, or its end of the connection). */
    public InetSocketAddress client() {
        return client;
    }

    /** The controller's address that the client reached. */
    public java.net.InetAddress controller() {
        return controller;
    }

    public Instant started() {
        return started;
    }

    /** The request, or null before one arrived (or when none could be parsed). */
    public Request request() {
        return request;
    }

    /** The exact bytes of the request as received (without the STFTP frame prefix), or null before one arrived. */
    public byte[] requestBytes() {
        Request r = request;
        return r == null ? null : r.bytes();
    }

    /** The requested file name, or null before a request arrived. */
    public String fileName() {
        Request r = request;
        return r == null ? null : r.name();
    }

    /** True for a read (RRQ): the controller sends the file. */
    public boolean isRead() {
        Request r = request;
        return r != null && r.isRead();
    }

    public boolean isEncrypted() {
        Request r = request;
        return r != null && r.isEncrypted();
    }

    /** The block size the controller used. */
    public int blockSize() {
        return blockSize;
    }

    public Outcome outcome() {
        return outcome;
    }

    /** Why it ended as it did, in words (empty while running). */
    public String detail() {
        return detail;
    }

    public boolean isFinished() {
        return finished.getCount() == 0;
    }

    /**
     * The plain file contents: those served so far (read) or received so far (write); kept only
     * while transcripts are recorded (else empty).
     */
    public byte[] data() {
        synchronized (data) {
            return data.toByteArray();
        }
    }

    /** How many file bytes were served or received so far (without copying them). */
    public long bytes() {
        synchronized (data) {
            return count;
        }
    }

    /** How many datagrams a script's loss ({@link Script#lose(double, long)}) took so far. */
    public int lost() {
        return lost.get();
    }

    /** The whole transcript so far, in the order recorded. */
    public List<Packet> packets() {
        synchronized (packets) {
            return new ArrayList<>(packets);
        }
    }

    public List<Packet> packets(Predicate<Packet> filter) {
        List<Packet> out = new ArrayList<>();
        for (Packet p : packets()) {
            if (filter.test(p)) out.add(p);
        }
        return out;
    }

    public List<Packet> received() {
        return packets(Packet::isReceived);
    }

    public List<Packet> sent() {
        return packets(Packet::isSent);
    }

    /** Waits until nothing more will be recorded; false if that did not happen within {@code timeout}. */
    public boolean awaitClosed(Duration timeout) throws InterruptedException {
        return closed.await(timeout.toNanos(), TimeUnit.NANOSECONDS);
    }

    /** {@link System#nanoTime()} when closed, 0 before. */
    public long closedNanoTime() {
        return closedNanos;
    }

    @Override
    public String toString() {
        StringBuilder b = new StringBuilder();
        b.append("transfer ").append(id).append(' ').append(transport).append(' ')
                .append(request == null ? "(no request)" : (isRead() ? "RRQ " : "WRQ ") + request
                        + (isEncrypted() ? " encrypted" : ""))
                .append(" from ").append(client).append(": ").append(outcome);
        if (!detail.isEmpty()) b.append(" (").append(detail).append(')');
        return b.toString();
    }

    /** The transcript, one packet a line, for assertion messages. */
    public String transcript() {
        StringBuilder b = new StringBuilder(toString()).append('\n');
        Packet first = null;
        for (Packet p : packets()) {
            if (first == null) first = p;
            b.append(String.format("  %6d ms %s%n", p.millisAfter(first), p));
        }
        return b.toString();
    }

    // --- filled in by the controller ---

    void record(Packet.Direction direction, Packet.Via via, InetSocketAddress local, InetSocketAddress remote,
            byte[] bytes, int len, boolean raw) {
        if (!recording) return;
        byte[] copy = len == bytes.length ? bytes : java.util.Arrays.copyOf(bytes, len);
        Packet p = new Packet(direction, via, local, remote, copy, raw);
        synchronized (packets) {
            packets.add(p);
        }
    }

    void lostOne() {
        lost.incrementAndGet();
    }

    void setRequest(Request r, int blockSize) {
        this.request = r;
        this.blockSize = blockSize;
        onRequest.run();
    }

    void onRequest(Runnable r) {
        onRequest = r;
    }

    void appendData(byte[] b, int off, int len) {
        synchronized (data) {
            count += len;
            if (recording) data.write(b, off, len);
        }
    }

    void onFinish(Runnable r) {
        onFinish = r;
    }

    /** Decides the outcome once; later calls change nothing. */
    void finish(Outcome o, String why) {
        synchronized (this) {
            if (outcome != Outcome.RUNNING) return;
            detail = why;
            outcome = o;
        }
        finished.countDown();
        onFinish.run();
    }

    void close() {
        finish(Outcome.STOPPED, "closed before the end");
        if (closedNanos == 0) closedNanos = System.nanoTime();
        closed.countDown();
    }
}
