package de.norbix.kqcommon.kqtool;

import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParameterException;
import picocli.CommandLine.Parameters;

/** What send and recv share: the controller, the transport and its choices. */
final class TransferOptions {
    @Option(names = "--udp", description = "Plain TFTP over UDP port 69 (IPv4, 512-byte blocks, no encryption)."
            + " Default: STFTP over TCP port 57007.")
    boolean udp;

    @Option(names = "--ipv6", description = "STFTP: HOST is an IPv6 address (a %%scope suffix is allowed).")
    boolean ipv6;

    @Option(names = "--large-blocks", description = "STFTP: 16380-byte blocks instead of 512."
            + " The controller must use the same size.")
    boolean largeBlocks;

    @Option(names = "--encrypt", description = "STFTP: encrypt the file contents (AES-128-OFB under the library key).")
    boolean encrypt;

    @Parameters(index = "0", paramLabel = "HOST", description = "The controller's address (numeric; no host names).")
    String host;

    @Parameters(index = "1", paramLabel = "NAME", description = "The file's name on the controller.")
    String remoteName;

    void check(CommandSpec command) {
        if (udp && (ipv6 || largeBlocks || encrypt)) {
            throw new ParameterException(command.commandLine(),
                    "--udp cannot be combined with --ipv6, --large-blocks or --encrypt");
        }
    }

    String describe() {
        if (udp) return "TFTP/UDP";
        return "STFTP/TCP" + (ipv6 ? " IPv6" : "") + (largeBlocks ? ", 16380-byte blocks" : ", 512-byte blocks")
                + (encrypt ? ", encrypted" : "");
    }
}
