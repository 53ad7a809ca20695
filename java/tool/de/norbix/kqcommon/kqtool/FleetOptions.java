package de.norbix.kqcommon.kqtool;

import java.nio.file.Path;
import java.util.List;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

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
            description = "Try a controller again up to K more times after a time-out or a connection failure,"
                    + " each from the original bytes (default: ${DEFAULT-VALUE}). An answer of the controller"
                    + " (no such file, access violation, disk full) is not retried.")
    int retries;

    @Option(names = "--retry-wait", paramLabel = "SECONDS", defaultValue = "1",
            description = "The pause before a retry (default: ${DEFAULT-VALUE} s).")
    double retryWait;

    @Mixin SizeLimit size;

    @Option(names = "--json", description = "Print a report in JSON on standard output instead of the result lines.")
    boolean json;

    @Option(names = "--failed-hosts", paramLabel = "FILE", description = "After the run, write the controllers that"
            + " failed to FILE as a HOSTS file (each line its entry and a comment with the failure), to run them"
            + " again; where none failed, FILE is removed.")
    Path failedHosts;

    @Option(names = "--report", paramLabel = "FILE.html", description = "After the run, write a page for a browser"
            + " to FILE.html: the run, its counts and every controller's outcome, failures first.")
    Path report;

    @Spec(Spec.Target.MIXEE) CommandSpec mixee;

    /** Checks the options and every line of HOSTS before anything is sent. */
    List<Fleet.Entry> hosts(TransferOptions transfer) throws Exception {
        transfer.check();
        check();
        transfer.maxBytes = size.bytes();
        return Fleet.readHosts(hostsFile, transfer.ipv6);
    }

    /** The same, for a command that reads a local FILE as well (push, status): one of them may be "-". */
    List<Fleet.Entry> hosts(TransferOptions transfer, String file) throws Exception {
        if (LocalFiles.STANDARD.equals(hostsFile) && LocalFiles.STANDARD.equals(file)) {
            throw ToolFailure.usage("HOSTS and FILE cannot both be standard input");
        }
        return hosts(transfer);
    }

    /** kqtool's arguments as given, for the report. */
    String commandLine() {
        StringBuilder b = new StringBuilder("kqtool");
        boolean named = false;
        for (String a : mixee.commandLine().getParseResult().originalArgs()) {
            if (!named && a.equals(mixee.name())) named = true;
            b.append(' ').append(a.isEmpty() || a.matches(".*[^A-Za-z0-9._,:/=@%+-].*") ? "'" + a.replace("'", "'\\''") + "'" : a);
        }
        return b.toString();
    }

    /** Writes the files asked for after a run. */
    void written(Fleet.Ran ran) throws Exception {
        if (failedHosts != null) FailedHosts.write(failedHosts, ran.results());
        if (report != null) LocalFiles.write(report.toString(), Report.html(ran), Streams.stdout);
    }

    private void check() throws Exception {
        if (parallel < 1 || parallel > 1024) throw ToolFailure.usage("--parallel must be 1 to 1024");
        if (retries < 0 || retries > 100) throw ToolFailure.usage("--retries must be 0 to 100");
        if (!(retryWait >= 0 && retryWait <= 3600)) throw ToolFailure.usage("--retry-wait must be 0 to 3600 seconds");
        // Refused now, before any transfer, where they cannot be written.
        for (Path p : new Path[] {failedHosts, report}) {
            if (p == null) continue;
            if (p.toString().equals(LocalFiles.STANDARD)) throw ToolFailure.usage("--failed-hosts and --report write files, not -");
            LocalFiles.checkOutput(p);
        }
    }
}
