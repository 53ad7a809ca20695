package de.norbix.kqcommon.kqtool;

import java.util.List;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "status", mixinStandardHelpOptions = true,
        description = {StatusCommand.SUMMARY,
                "HOSTS has one address or host name a line; # starts a comment. The exit code is 0 when"
                + " every controller holds the same bytes as FILE, 1 when some copy differs (and all could be"
                + " read), 3 when some copy could not be read (no answer, no such file)."},
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool status hosts.txt config.bin ./config.bin",
                  "  kqtool status --json -j 32 hosts.txt config.bin ./config.bin > report.json"})
final class StatusCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Reads every controller's copy of NAME and compares it with FILE: same, differs (both sizes"
            + " and SHA-256) or failed. Nothing is written, on the controllers or here.";

    @Spec CommandSpec command;
    @Mixin TransferOptions transfer;
    @Mixin FleetOptions fleet;

    @Parameters(index = "2", paramLabel = "FILE", description = "The local file to compare with; - for standard input.")
    String file;

    @Override
    public Integer call() throws Exception {
        List<Fleet.Entry> hosts = fleet.hosts(transfer, file);
        try (Local expected = Local.open(file, Streams.stdin)) {
            String local = expected.size() + " bytes, SHA-256 " + expected.sha256();
            return Fleet.run("status", fleet.remoteName, hosts, transfer, fleet, (host, address) -> {
                // Compared as the bytes arrive: nothing of either copy is held.
                Incoming in = Incoming.comparing(expected);
                transfer.recv(address, fleet.remoteName, in);
                Fleet.Done done = Fleet.done(in);
                done.outcome = in.same() ? Outcome.SAME : Outcome.DIFFERS;
                if (done.outcome == Outcome.DIFFERS) {
                    done.note = done.bytes + " bytes, SHA-256 " + done.sha256 + "; " + file + ": " + local;
                }
                return done;
            }, command.commandLine().getOut(), command.commandLine().getErr());
        }
    }
}
