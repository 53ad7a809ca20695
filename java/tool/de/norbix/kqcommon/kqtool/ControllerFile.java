package de.norbix.kqcommon.kqtool;

import picocli.CommandLine.Parameters;

/** What send and recv share: the controller and the file's name on it. */
final class ControllerFile {
    @Parameters(index = "0", paramLabel = "HOST", description = "The controller: an IPv4 address (an IPv6 one with"
            + " --ipv6) or a host name.")
    String host;

    @Parameters(index = "1", paramLabel = "NAME", description = "The file's name on the controller.")
    String remoteName;

    /** Checks the options and the host text before anything is read, written or sent. */
    void check(TransferOptions transfer) throws ToolFailure {
        transfer.check();
        Hosts.check(host, transfer.ipv6);
    }
}
