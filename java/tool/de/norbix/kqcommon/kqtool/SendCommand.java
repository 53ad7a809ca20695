package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "send", mixinStandardHelpOptions = true,
        description = "Writes a local file to the controller.",
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool send 192.0.2.10 config.bin ./config.bin",
                  "  kqtool send --udp 192.0.2.10 config.bin ./config.bin",
                  "  kqtool send --ipv6 --large-blocks --encrypt fe80::1%%2 config.bin ./config.bin"})
final class SendCommand implements Callable<Integer> {
    @Spec CommandSpec command;
    @Mixin TransferOptions transfer;

    @Parameters(index = "2", paramLabel = "FILE", description = "The local file to send.")
    Path file;

    @Override
    public Integer call() throws Exception {
        transfer.check(command);
        byte[] data = Files.readAllBytes(file);
        Native.ready();
        long start = System.nanoTime();
        Progress.run("sending " + file, command.commandLine().getErr(), () -> {
            if (transfer.udp) {
                KQControllerTools.tftpSend(transfer.host, transfer.remoteName, data);
            } else {
                KQControllerTools.stftpSend(transfer.ipv6, transfer.largeBlocks, transfer.encrypt, transfer.host,
                        transfer.remoteName, data);
            }
            return null;
        });
        command.commandLine().getOut().println("sent " + transfer.remoteName + " to " + transfer.host + " ("
                + transfer.describe() + "): " + Progress.summary(data.length, System.nanoTime() - start));
        return 0;
    }
}
