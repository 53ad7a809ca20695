package de.norbix.kqcommon.sim;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/** Builds and reads TFTP packets (RFC 1350); all fields are big-endian. */
public final class Packets {
    public static final int RRQ = 1;
    public static final int WRQ = 2;
    public static final int DATA = 3;
    public static final int ACK = 4;
    public static final int ERROR = 5;
    /** STFTP marks encrypted requests and DATA packets with this bit of the opcode. */
    public static final int ENCRYPTED_FLAG = 0x8000;

    public static final int FILE_NOT_FOUND = 1;
    public static final int ACCESS_VIOLATION = 2;
    public static final int DISK_FULL = 3;
    public static final int ILLEGAL_OPERATION = 4;
    public static final int UNKNOWN_TRANSFER_ID = 5;

    private static final String[] ERROR_TEXTS = {
        "Undefined error code", "File not found", "Access violation", "Disk full or allocation exceeded",
        "Illegal TFTP operation", "Unknown transfer ID", "File already exists", "No such user",
    };

    private Packets() {}

    /** The standard text of an error code 0 to 7, or the text of code 0 for any other. */
    public static String errorText(int code) {
        return code >= 0 && code < ERROR_TEXTS.length ? ERROR_TEXTS[code] : ERROR_TEXTS[0];
    }

    public static int opcode(byte[] packet) {
        return u16(packet, 0);
    }

    /** The second field: block number of DATA and ACK, code of ERROR; -1 if the packet is shorter. */
    public static int block(byte[] packet) {
        return packet.length < 4 ? -1 : u16(packet, 2);
    }

    /** Everything behind the 4-byte header (DATA payload, ERROR text with its 0 byte if any). */
    public static byte[] payload(byte[] packet) {
        return packet.length <= 4 ? new byte[0] : Arrays.copyOfRange(packet, 4, packet.length);
    }

    /** The text of an ERROR packet: its payload up to the first 0 byte or the end of the packet. */
    public static byte[] errorTextBytes(byte[] packet) {
        byte[] p = payload(packet);
        for (int i = 0; i < p.length; i++) {
            if (p[i] == 0) return Arrays.copyOf(p, i);
        }
        return p;
    }

    public static int u16(byte[] b, int off) {
        return ((b[off] & 0xFF) << 8) | (b[off + 1] & 0xFF);
    }

    static void putU16(byte[] b, int off, int value) {
        b[off] = (byte) (value >>> 8);
        b[off + 1] = (byte) value;
    }

    /** A request (opcode RRQ or WRQ, possibly flagged) for {@code name} in {@code mode}. */
    public static byte[] request(int opcode, String name, String mode) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(opcode >>> 8);
        out.write(opcode);
        out.writeBytes(name.getBytes(StandardCharsets.UTF_8));
        out.write(0);
        out.writeBytes(mode.getBytes(StandardCharsets.US_ASCII));
        out.write(0);
        return out.toByteArray();
    }

    public static byte[] data(int opcode, int block, byte[] payload, int off, int len) {
        byte[] p = new byte[4 + len];
        putU16(p, 0, opcode);
        putU16(p, 2, block);
        System.arraycopy(payload, off, p, 4, len);
        return p;
    }

    /** DATA (opcode 3) with block number {@code block} and the whole {@code payload}. */
    public static byte[] data(int block, byte[] payload) {
        return data(DATA, block, payload, 0, payload.length);
    }

    public static byte[] ack(int block) {
        byte[] p = new byte[4];
        putU16(p, 0, ACK);
        putU16(p, 2, block);
        return p;
    }

    /** ERROR with {@code code} and its standard text. */
    public static byte[] error(int code) {
        return error(code, errorText(code));
    }

    public static byte[] error(int code, String text) {
        return error(code, text.getBytes(StandardCharsets.UTF_8), true);
    }

    /** ERROR with any text bytes, with or without the terminating 0 byte. */
    public static byte[] error(int code, byte[] text, boolean terminated) {
        byte[] p = new byte[4 + text.length + (terminated ? 1 : 0)];
        putU16(p, 0, ERROR);
        putU16(p, 2, code);
        System.arraycopy(text, 0, p, 4, text.length);
        return p;
    }

    /** A copy of {@code packet} with another opcode field (packets under 2 bytes stay as they are). */
    public static byte[] withOpcode(byte[] packet, int opcode) {
        byte[] p = packet.clone();
        if (p.length >= 2) putU16(p, 0, opcode);
        return p;
    }

    /** A copy of {@code packet} with another block field (packets under 4 bytes stay as they are). */
    public static byte[] withBlock(byte[] packet, int block) {
        byte[] p = packet.clone();
        if (p.length >= 4) putU16(p, 2, block & 0xFFFF);
        return p;
    }

    /** A readable one-line form for logs and assertion messages. */
    public static String describe(byte[] packet) {
        PacketKind kind = PacketKind.of(packet);
        String flag = packet.length >= 2 && (opcode(packet) & ENCRYPTED_FLAG) != 0 ? "*" : "";
        switch (kind) {
            case DATA:
                return packet.length < 4 ? "DATA" + flag + " (" + packet.length + " bytes)"
                        : "DATA" + flag + " " + block(packet) + " (" + (packet.length - 4) + " bytes)";
            case ACK:
                return "ACK" + flag + " " + block(packet);
            case ERROR:
                return "ERROR " + block(packet) + " \""
                        + new String(errorTextBytes(packet), StandardCharsets.UTF_8) + "\"";
            case RRQ:
            case WRQ:
                return kind + flag + " " + Request.parse(packet);
            default:
                return kind + " (" + packet.length + " bytes)";
        }
    }
}
