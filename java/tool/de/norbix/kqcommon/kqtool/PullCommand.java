package de.norbix.kqcommon.kqtool;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "pull", mixinStandardHelpOptions = true,
        description = {PullCommand.SUMMARY,
                "Each copy is stored as DIR/HOST_NAME (characters other than letters, digits, '.', '-' and '_'"
                + " become '_'; when two entries would share a name, the later one's is DIR/HOST-lineN_NAME, N its"
                + " line in HOSTS), replaced only once the whole file has arrived. HOSTS has one address or host"
                + " name a line; # starts a comment. The exit code is 0 only when every controller gave the file."},
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool pull hosts.txt config.bin ./backup",
                  "  kqtool pull --udp -j 16 --retries 1 hosts.txt config.bin ./backup",
                  "  kqtool pull --json hosts.txt config.bin ./backup > report.json"})
final class PullCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Reads one file from every controller listed in HOSTS, several at a time, into DIR.";

    @Spec CommandSpec command;
    @Mixin TransferOptions transfer;
    @Mixin FleetOptions fleet;

    @Parameters(index = "2", paramLabel = "DIR", description = "Where to store the copies (created if missing).")
    Path directory;

    /** The local name of a controller's copy: host and file name, safe as one file name anywhere. */
    static String localName(String host, String name) {
        return (host + "_" + name).replaceAll("[^A-Za-z0-9._-]", "_");
    }

    /**
     * Every entry's local name, none shared: where two would be one file (fd00::1%1 and fd00::1:1
     * both give fd00__1_1_NAME), the later entry's gets its line number.
     */
    static Map<Fleet.Entry, String> localNames(String source, List<Fleet.Entry> hosts, String name)
            throws ToolFailure {
        Map<Fleet.Entry, String> names = new HashMap<>();
        Map<String, Fleet.Entry> taken = new HashMap<>();
        for (Fleet.Entry e : hosts) {
            String local = localName(e.text(), name);
            if (taken.containsKey(local.toLowerCase(Locale.ROOT))) local = localName(e.text() + "-line" + e.line(), name);
            Fleet.Entry other = taken.putIfAbsent(local.toLowerCase(Locale.ROOT), e);
            if (other != null) {
                throw ToolFailure.usage(source + " lines " + other.line() + " and " + e.line() + " would both be stored as "
                        + local);
            }
            names.put(e, local);
        }
        return names;
    }

    /**
     * One controller's copy received into the temporary file beside {@code target}, compared with
     * {@code before} where given; the record keeps the replacement for keep to commit (or drop).
     */
    static Fleet.Done receive(TransferOptions transfer, String name, String address, Path target, Local before)
            throws Exception {
        LocalFiles.Replacement r = LocalFiles.Replacement.prepareCopy(target);
        try {
            Incoming in = r.incoming(before);
            transfer.recv(address, name, in);
            Fleet.Done d = Fleet.done(in);
            d.copy = r;
            if (before != null && in.same()) d.outcome = Outcome.UNCHANGED;
            return d;
        } catch (Exception | Error e) {
            r.close();
            throw e;
        }
    }

    @Override
    public Integer call() throws Exception {
        List<Fleet.Entry> hosts = fleet.hosts(transfer);
        Map<Fleet.Entry, String> names = localNames(fleet.hostsFile, hosts, fleet.remoteName);
        if (Files.exists(directory) && !Files.isDirectory(directory)) {
            throw new ToolFailure("not a directory: " + directory);
        }
        Files.createDirectories(directory);
        String reach = LocalFiles.othersReach(directory);
        if (reach != null) {
            command.commandLine().getErr().println(Terminal.safe("kqtool: warning: " + directory + ": " + reach
                    + ", so other users may read or replace the copies"));
        }
        // Fails now, before any transfer, where DIR cannot be written.
        LocalFiles.Replacement.prepare(directory.resolve(localName("check", fleet.remoteName))).close();
        for (String local : names.values()) LocalFiles.Replacement.check(directory.resolve(local));
        return Fleet.run("pull", fleet.remoteName, hosts, transfer, fleet, new Fleet.Job() {
            @Override
            public Fleet.Done attempt(Fleet.Entry host, String address) throws Exception {
                return receive(transfer, fleet.remoteName, address, directory.resolve(names.get(host)), null);
            }

            @Override
            public Fleet.Done keep(Fleet.Entry host, Fleet.Done done) throws Exception {
                done.copy.commit();
                return done;
            }
        }, command.commandLine().getOut(), command.commandLine().getErr());
    }
}
