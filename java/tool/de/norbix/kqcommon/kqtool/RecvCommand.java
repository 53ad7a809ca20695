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

@Command(name = "recv", mixinStandardHelpOptions = true,
        description = "Reads a file from the controller into a local file.",
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool recv 192.0.2.10 config.bin ./config.bin",
                  "  kqtool recv --udp 192.0.2.10 config.bin ./config.bin",
                  "  kqtool recv --large-blocks --encrypt 192.0.2.10 config.bin ./config.bin"})
final class RecvCommand implements Callable<Integer> {
    @Spec CommandSpec command;
    @Mixin TransferOptions transfer;

    @Parameters(index = "2", paramLabel = "FILE", description = "Where to store the file (replaced if it exists).")
    Path file;

    @Override
    public Integer call() throws Exception {
        transfer.check(command);
        Path parent = file.toAbsolutePath().getParent();
        if (parent != null && !Files.isDirectory(parent)) throw new ToolFailure("no such directory: " + parent);
        Native.ready();
        long start = System.nanoTime();
        byte[] data = Progress.run("receiving " + transfer.remoteName, command.commandLine().getErr(), () ->
                transfer.udp
                        ? KQControllerTools.tftpRecv(transfer.host, transfer.remoteName)
                        : KQControllerTools.stftpRecv(transfer.ipv6, transfer.largeBlocks, transfer.encrypt,
                                transfer.host, transfer.remoteName));
        long nanos = System.nanoTime() - start;
        if (data == null) throw new ToolFailure("the transfer failed");
        Files.write(file, data);
        command.commandLine().getOut().println("received " + transfer.remoteName + " from " + transfer.host + " ("
                + transfer.describe() + "): " + Progress.summary(data.length, nanos));
        return 0;
    }
}
