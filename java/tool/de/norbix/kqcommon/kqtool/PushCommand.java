package de.norbix.kqcommon.kqtool;

import java.util.List;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "push", mixinStandardHelpOptions = true,
        description = {"Writes one local file to every controller listed in HOSTS, several at a time.",
                "HOSTS has one address or host name a line; # starts a comment. Every line is checked before"
                + " anything is sent. The exit code is 0 only when every controller took the file."},
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool push hosts.txt config.bin ./config.bin",
                  "  kqtool push -j 32 --retries 2 --timeout 30 hosts.txt config.bin ./config.bin",
                  "  kqtool push --encrypt --json hosts.txt config.bin ./config.bin > report.json"})
final class PushCommand implements Callable<Integer> {
    @Spec CommandSpec command;
    @Mixin TransferOptions transfer;
    @Mixin FleetOptions fleet;

    @Parameters(index = "2", paramLabel = "FILE", description = "The local file to send; - for standard input.")
    String file;

    @Override
    public Integer call() throws Exception {
        if (LocalFiles.STANDARD.equals(fleet.hostsFile) && LocalFiles.STANDARD.equals(file)) {
            throw ToolFailure.usage("HOSTS and FILE cannot both be standard input");
        }
        List<Fleet.Entry> hosts = fleet.hosts(transfer);
        byte[] data = LocalFiles.read(file, Streams.stdin);
        return Fleet.run("push", fleet.remoteName, hosts, transfer, fleet, new Fleet.Job() {
            @Override
            public byte[] attempt(String address) throws Exception {
                // Every attempt starts from the original bytes (an encrypted send gets a copy).
                transfer.send(address, fleet.remoteName, data);
                return null;
            }

            @Override
            public long keep(Fleet.Entry host, byte[] result) {
                return data.length;
            }
        }, command.commandLine().getOut(), command.commandLine().getErr());
    }
}
