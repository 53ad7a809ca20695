package de.norbix.kqcommon.sim;

/**
 * The kind of a TFTP packet, read from its opcode with the STFTP encryption flag (0x8000)
 * taken off. {@link #SHORT} is a packet of fewer than 2 bytes, {@link #OTHER} any unknown opcode.
 */
public enum PacketKind {
    RRQ, WRQ, DATA, ACK, ERROR, OTHER, SHORT;

    /** The kind of the packet in {@code bytes}. */
    public static PacketKind of(byte[] bytes) {
        if (bytes.length < 2) return SHORT;
        switch (Packets.opcode(bytes) & ~Packets.ENCRYPTED_FLAG) {
            case Packets.RRQ: return RRQ;
            case Packets.WRQ: return WRQ;
            case Packets.DATA: return DATA;
            case Packets.ACK: return ACK;
            case Packets.ERROR: return ERROR;
            default: return OTHER;
        }
    }
}
