package de.norbix.kqcommon.sim;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/** A parsed RRQ or WRQ: opcode, file name and mode; options behind the mode are ignored. */
public final class Request {
    private final int opcode;
    private final byte[] name;
    private final String mode;

    private final byte[] bytes;

    private Request(int opcode, byte[] name, String mode, byte[] bytes) {
        this.opcode = opcode;
        this.name = name;
        this.mode = mode;
        this.bytes = bytes;
    }

    /** The whole request packet. */
    public byte[] bytes() {
        return bytes.clone();
    }

    /** The request in {@code packet}, or null when it is not a well-formed RRQ or WRQ. */
    public static Request parse(byte[] packet) {
        PacketKind kind = PacketKind.of(packet);
        if (kind != PacketKind.RRQ && kind != PacketKind.WRQ) return null;
        int nameEnd = indexOfZero(packet, 2);
        if (nameEnd < 0) return null;
        int modeEnd = indexOfZero(packet, nameEnd + 1);
        if (modeEnd < 0) return null;
        return new Request(Packets.opcode(packet), Arrays.copyOfRange(packet, 2, nameEnd),
                new String(packet, nameEnd + 1, modeEnd - nameEnd - 1, StandardCharsets.US_ASCII), packet.clone());
    }

    private static int indexOfZero(byte[] b, int from) {
        for (int i = from; i < b.length; i++) {
            if (b[i] == 0) return i;
        }
        return -1;
    }

    /** The opcode field as sent, flag included. */
    public int opcode() {
        return opcode;
    }

    /** True for RRQ: the client reads, the controller sends the file. */
    public boolean isRead() {
        return (opcode & ~Packets.ENCRYPTED_FLAG) == Packets.RRQ;
    }

    public boolean isEncrypted() {
        return (opcode & Packets.ENCRYPTED_FLAG) != 0;
    }

    public byte[] nameBytes() {
        return name.clone();
    }

    /** The file name decoded as UTF-8 (the client sends modified UTF-8, equal for ordinary names). */
    public String name() {
        return new String(name, StandardCharsets.UTF_8);
    }

    public String mode() {
        return mode;
    }

    @Override
    public String toString() {
        return "\"" + name() + "\" " + mode;
    }
}
