package de.norbix.kqcommon.kqtool;

import java.util.List;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "push", mixinStandardHelpOptions = true,
        description = {PushCommand.SUMMARY,
                "HOSTS has one address or host name a line; # starts a comment. Every line is checked before"
                + " anything is sent. The exit code is 0 only when every controller took the file."},
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool push hosts.txt config.bin ./config.bin",
                  "  kqtool push --if-changed --verify hosts.txt config.bin ./config.bin",
                  "  kqtool push --rollback --failed-hosts redo.txt hosts.txt cfg.bin ./cfg.bin",
                  "  kqtool push -j 32 --retries 2 --timeout 30 hosts.txt config.bin ./config.bin",
                  "  kqtool push --encrypt --json hosts.txt config.bin ./config.bin > report.json"})
final class PushCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Writes one local file to every controller listed in HOSTS, several at a time.";

    @Spec CommandSpec command;
    @Mixin TransferOptions transfer;
    @Mixin FleetOptions fleet;

    @Parameters(index = "2", paramLabel = "FILE", description = "The local file to send; - for standard input.")
    String file;

    @Option(names = "--verify", description = "Read the file back after writing it (same transport and options)"
            + " and compare byte for byte; a difference fails that controller. It cannot see a key mismatch:"
            + " with --encrypt, a controller holding another key stores garbage that reads back as the"
            + " original (compare key check values for that).")
    boolean verify;

    @Option(names = "--if-changed", description = "Read the controller's copy first and write only where it"
            + " differs (or is missing); an equal copy is reported unchanged.")
    boolean ifChanged;

    @Option(names = "--rollback", description = "Read the controller's copy first; where the write fails after it"
            + " started or the copy read back differs, write the previous copy back and verify it: \"rolled back\""
            + " (a failure, with its cause) or \"rollback failed\" (the controller may hold a partial file)."
            + " Implies --verify; a controller that had no copy is not restored.")
    boolean rollback;

    @Override
    public Integer call() throws Exception {
        List<Fleet.Entry> hosts = fleet.hosts(transfer, file);
        try (Local data = Local.open(file, Streams.stdin)) {
            if (rollback) {
                return Fleet.run("push", fleet.remoteName, hosts, transfer, fleet,
                        new Rollback(transfer, fleet.remoteName, data, ifChanged),
                        command.commandLine().getOut(), command.commandLine().getErr());
            }
            return Fleet.run("push", fleet.remoteName, hosts, transfer, fleet, (host, address) -> {
                Fleet.Done d = Fleet.done(data.size(), data.sha256(), false);
                if (ifChanged && same(address, data)) {
                    d.outcome = Outcome.UNCHANGED;
                    d.changed = false;
                    return d;
                }
                // Every attempt reads the file from its start: an encrypted send only reads it too.
                transfer.send(address, fleet.remoteName, data);
                Fleet.wrote();
                if (verify) {
                    String difference = readBack(transfer, address, fleet.remoteName, data);
                    if (difference != null) {
                        throw ToolFailure.of(Failures.READ_BACK_DIFFERS, "the stored copy differs: " + difference);
                    }
                }
                d.changed = true;
                return d;
            }, command.commandLine().getOut(), command.commandLine().getErr());
        }
    }

    /** Whether the controller holds {@code data} already; false where it answers that it has no copy (or refuses it otherwise). */
    private boolean same(String address, Local data) throws Exception {
        Incoming in = Incoming.comparing(data);
        try {
            transfer.recv(address, fleet.remoteName, in);
        } catch (Exception e) {
            if (Failures.refused(e)) return false;
            throw e;
        }
        return in.same();
    }

    /** Reads the controller's copy back, compared with {@code sent} as it arrives: "N of M bytes" that differ; null where none. */
    static String readBack(TransferOptions transfer, String address, String name, Local sent) throws Exception {
        Incoming in = Incoming.comparing(sent);
        transfer.recv(address, name, in);
        return in.difference();
    }
}
