package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerTools;
import picocli.CommandLine.Option;

/** What send, recv, push and pull share: the transport and its choices, and the one transfer call. */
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

    void check() throws ToolFailure {
        if (udp && (ipv6 || largeBlocks || encrypt)) {
            throw ToolFailure.usage("--udp cannot be combined with --ipv6, --large-blocks or --encrypt");
        }
    }

    String describe() {
        if (udp) return "TFTP/UDP";
        return "STFTP/TCP" + (ipv6 ? " IPv6" : "") + (largeBlocks ? ", 16380-byte blocks" : ", 512-byte blocks")
                + (encrypt ? ", encrypted" : "");
    }

    /** Reads {@code name} from the controller at the numeric {@code address}; the library's failure as one line. */
    byte[] recv(String address, String name) throws Exception {
        Native.ready();
        byte[] data = udp
                ? KQControllerTools.tftpRecv(address, name)
                : KQControllerTools.stftpRecv(ipv6, largeBlocks, encrypt, address, name);
        if (data == null) throw new ToolFailure("the transfer failed");
        return data;
    }

    /**
     * Writes {@code data} as {@code name}. An encrypted send encrypts the array it is given in
     * place, so it gets a copy: {@code data} stays the original bytes, for a retry among others.
     */
    void send(String address, String name, byte[] data) throws Exception {
        Native.ready();
        if (udp) {
            KQControllerTools.tftpSend(address, name, data);
        } else {
            KQControllerTools.stftpSend(ipv6, largeBlocks, encrypt, address, name, encrypt ? data.clone() : data);
        }
    }
}
