package de.norbix.kqcommon.kqtool;

import java.util.List;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;

/** What push and pull share beside the transfer options: the list of controllers, the name, the pace. */
final class FleetOptions {
    @Parameters(index = "0", paramLabel = "HOSTS", description = "The file listing the controllers; - for standard input.")
    String hostsFile;

    @Parameters(index = "1", paramLabel = "NAME", description = "The file's name on the controllers.")
    String remoteName;

    @Option(names = {"-j", "--parallel"}, paramLabel = "N", defaultValue = "8",
            description = "Transfers at a time (default: ${DEFAULT-VALUE}).")
    int parallel;

    @Option(names = "--retries", paramLabel = "K", defaultValue = "0",
            description = "Try a failed controller up to K more times, each from the original bytes"
                    + " (default: ${DEFAULT-VALUE}).")
    int retries;

    @Option(names = "--retry-wait", paramLabel = "SECONDS", defaultValue = "1",
            description = "The pause before a retry (default: ${DEFAULT-VALUE} s).")
    double retryWait;

    @Option(names = "--timeout", paramLabel = "SECONDS", defaultValue = "0",
            description = "Count an attempt that has not ended within SECONDS as failed. Default 0: the"
                    + " library's own bounds (TFTP gives up after 25 s without an answer, STFTP after 60 s)."
                    + " The abandoned attempt goes on in the background until those bounds end it, and a retry"
                    + " does not wait for it.")
    double timeout;

    @Option(names = "--json", description = "Print a report in JSON on standard output instead of the result lines.")
    boolean json;

    /** Checks the options and every line of HOSTS before anything is sent. */
    List<Fleet.Entry> hosts(TransferOptions transfer) throws Exception {
        transfer.check();
        check();
        return Fleet.readHosts(hostsFile, transfer.ipv6);
    }

    private void check() throws ToolFailure {
        if (parallel < 1 || parallel > 1024) throw ToolFailure.usage("--parallel must be 1 to 1024");
        if (retries < 0 || retries > 100) throw ToolFailure.usage("--retries must be 0 to 100");
        if (!(retryWait >= 0 && retryWait <= 3600)) throw ToolFailure.usage("--retry-wait must be 0 to 3600 seconds");
        if (!(timeout >= 0 && timeout <= 86400)) throw ToolFailure.usage("--timeout must be 0 to 86400 seconds");
    }
}
