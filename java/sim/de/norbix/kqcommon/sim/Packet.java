package de.norbix.kqcommon.sim;

import java.net.InetSocketAddress;
import java.time.Instant;

/**
 * One entry of a transfer's transcript: a datagram or frame that the simulated controller
 * received or sent, with its exact bytes, addresses and time.
 *
 * <p>Over STFTP {@link #bytes()} is the packet inside the frame, without the 2-byte length
 * prefix, unless {@link #isRaw()}: then it is exactly what went over the stream outside the
 * framing (trickled or cut frames are recorded whole, with {@link #isRaw()} true, as the bytes
 * written; trailing bytes; a frame cut short by the peer's close).
 */
public final class Packet {
    /** Seen from the simulated controller. */
    public enum Direction { RECEIVED, SENT }

    /** Which socket of the simulated controller: the request port, the transfer's own, or a stranger's. */
    public enum Via { LISTENER, TRANSFER, STRANGER }

    private final Direction direction;
    private final Via via;
    private final Instant time;
    private final long nanoTime;
    private final InetSocketAddress local;
    private final InetSocketAddress remote;
    private final byte[] bytes;
    private final boolean raw;

    Packet(Direction direction, Via via, InetSocketAddress local, InetSocketAddress remote, byte[] bytes,
            boolean raw) {
        this.direction = direction;
        this.via = via;
        this.time = Instant.now();
        this.nanoTime = System.nanoTime();
        this.local = local;
        this.remote = remote;
        this.bytes = bytes.clone();
        this.raw = raw;
    }

    public Direction direction() {
        return direction;
    }

    public boolean isReceived() {
        return direction == Direction.RECEIVED;
    }

    public boolean isSent() {
        return direction == Direction.SENT;
    }

    public Via via() {
        return via;
    }

    public Instant time() {
        return time;
    }

    /** {@link System#nanoTime()} when recorded, for spacing between packets. */
    public long nanoTime() {
        return nanoTime;
    }

    /** Milliseconds from {@code earlier} to this packet. */
    public long millisAfter(Packet earlier) {
        return (nanoTime - earlier.nanoTime) / 1_000_000;
    }

    /** The simulated controller's address of the socket involved. */
    public InetSocketAddress local() {
        return local;
    }

    /** The peer: the source of a received packet, the destination of a sent one. */
    public InetSocketAddress remote() {
        return remote;
    }

    public byte[] bytes() {
        return bytes.clone();
    }

    public int length() {
        return bytes.length;
    }

    public boolean isRaw() {
        return raw;
    }

    public PacketKind kind() {
        return PacketKind.of(bytes);
    }

    /** The opcode field as it stands (flag included), or -1 below 2 bytes. */
    public int opcode() {
        return bytes.length < 2 ? -1 : Packets.opcode(bytes);
    }

    /** The block number (DATA, ACK) or error code (ERROR), or -1 below 4 bytes. */
    public int block() {
        return Packets.block(bytes);
    }

    public byte[] payload() {
        return Packets.payload(bytes);
    }

    public boolean is(PacketKind kind, int block) {
        return kind() == kind && block() == block;
    }

    @Override
    public String toString() {
        String at = via == Via.STRANGER ? " " + local : "";
        return (direction == Direction.RECEIVED ? "<- " : "-> ") + remote + " via " + via + at + (raw ? " raw " : " ")
                + (raw ? bytes.length + " bytes" : Packets.describe(bytes));
    }
}
