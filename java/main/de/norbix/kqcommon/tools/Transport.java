package de.norbix.kqcommon.tools;

/**
 * How a {@link ControllerTransfer} reaches the controller: plain TFTP over UDP, or STFTP over TCP
 * with its address family, block size and encryption.
 *
 * <p>A value: immutable, safe to share between threads and transfers, equal to every other
 * transport of the same choices. Start from {@link #udp()} or {@link #stftp()}; each of the STFTP
 * choices returns a new transport with that choice made, so they chain in any order:
 * <pre>{@code
 * Transport.udp()                                      // TFTP over UDP port 69: IPv4, 512-byte blocks
 * Transport.stftp()                                    // STFTP over TCP port 57007: IPv4, 512-byte blocks
 * Transport.stftp().largeBlocks()                      // 16380-byte blocks, as the controller uses
 * Transport.stftp().ipv6().largeBlocks().encrypted()   // an IPv6 host, the contents encrypted
 * }</pre>
 *
 * <p>The choices are those of {@link KQControllerTools}'s {@code stftpRecv} and {@code stftpSend}:
 * the same bytes on the wire for the same choices.
 */
public final class Transport {
    private static final Transport UDP = new Transport(false, false, false, false);
    private static final Transport STFTP = new Transport(true, false, false, false);

    private final boolean stftp;
    private final boolean ipv6;
    private final boolean largeBlocks;
    private final boolean encrypted;

    private Transport(boolean stftp, boolean ipv6, boolean largeBlocks, boolean encrypted) {
        this.stftp = stftp;
        this.ipv6 = ipv6;
        this.largeBlocks = largeBlocks;
        this.encrypted = encrypted;
    }

    /**
     * Plain TFTP over UDP to port 69: an IPv4 host, 512-byte blocks, no encryption (none of the
     * STFTP choices applies).
     *
     * @return the UDP transport
     */
    public static Transport udp() {
        return UDP;
    }

    /**
     * STFTP over TCP to port 57007: an IPv4 host, 512-byte blocks, the contents not encrypted,
     * until the choices below say otherwise.
     *
     * @return the STFTP transport with none of its choices made
     */
    public static Transport stftp() {
        return STFTP;
    }

    /**
     * This STFTP transport to an IPv6 host (an address with an optional "%" scope) instead of
     * IPv4.
     *
     * @return a transport with IPv6 and this one's other choices
     * @throws IllegalStateException on {@link #udp()}, which is IPv4 only
     */
    public Transport ipv6() {
        requireStftp("IPv6");
        return new Transport(true, true, largeBlocks, encrypted);
    }

    /**
     * This STFTP transport with 16380-byte blocks instead of 512. The controller must use the same
     * size.
     *
     * @return a transport with large blocks and this one's other choices
     * @throws IllegalStateException on {@link #udp()}, whose blocks are 512 bytes
     */
    public Transport largeBlocks() {
        requireStftp("large blocks");
        return new Transport(true, ipv6, true, encrypted);
    }

    /**
     * This STFTP transport with the file contents (the DATA payloads) encrypted under the library
     * key.
     *
     * @return a transport with encryption and this one's other choices
     * @throws IllegalStateException on {@link #udp()}, which has no encryption
     */
    public Transport encrypted() {
        requireStftp("encryption");
        return new Transport(true, ipv6, largeBlocks, true);
    }

    /**
     * Tells the two transports apart.
     *
     * @return true for STFTP over TCP, false for TFTP over UDP
     */
    public boolean isStftp() {
        return stftp;
    }

    /**
     * Tells the address family of the host.
     *
     * @return true where the host is an IPv6 address (STFTP only)
     */
    public boolean isIpv6() {
        return ipv6;
    }

    /**
     * Tells the size of a full block.
     *
     * @return 16380 for {@link #largeBlocks()}, else 512
     */
    public int blockSize() {
        return largeBlocks ? 16380 : 512;
    }

    /**
     * Tells whether the file contents are encrypted on the wire.
     *
     * @return true for {@link #encrypted()} (STFTP only)
     */
    public boolean isEncrypted() {
        return encrypted;
    }

    boolean hasLargeBlocks() {
        return largeBlocks;
    }

    private void requireStftp(String choice) {
        if (!stftp) throw new IllegalStateException("TFTP over UDP has no " + choice + ": only Transport.stftp() has");
    }

    /**
     * Compares the choices.
     *
     * @param other any object
     * @return true for a transport of the same choices
     */
    @Override
    public boolean equals(Object other) {
        if (!(other instanceof Transport)) return false;
        Transport t = (Transport) other;
        return stftp == t.stftp && ipv6 == t.ipv6 && largeBlocks == t.largeBlocks && encrypted == t.encrypted;
    }

    /**
     * A hash of the choices, consistent with {@link #equals(Object)}.
     *
     * @return the hash
     */
    @Override
    public int hashCode() {
        return (stftp ? 8 : 0) | (ipv6 ? 4 : 0) | (largeBlocks ? 2 : 0) | (encrypted ? 1 : 0);
    }

    /**
     * The choices in words, for messages and logs.
     *
     * @return {@code "TFTP over UDP"}, or STFTP's choices such as
     *     {@code "STFTP over TCP, IPv6, 16380-byte blocks, encrypted"}
     */
    @Override
    public String toString() {
        if (!stftp) return "TFTP over UDP";
        return "STFTP over TCP, " + (ipv6 ? "IPv6" : "IPv4") + ", " + blockSize() + "-byte blocks"
                + (encrypted ? ", encrypted" : "");
    }
}
