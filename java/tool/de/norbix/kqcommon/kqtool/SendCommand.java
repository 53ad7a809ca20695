package de.norbix.kqcommon.kqtool;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "send", mixinStandardHelpOptions = true,
        description = SendCommand.SUMMARY,
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool send 192.0.2.10 config.bin ./config.bin",
                  "  kqtool send --timeout 10 192.0.2.10 config.bin ./config.bin",
                  "  kqtool send --udp ctl-7.example.net config.bin ./config.bin",
                  "  kqtool send --large-blocks --encrypt 192.0.2.10 config.bin - < config.bin",
                  "  kqtool send --ipv6 fe80::1%%eth0 config.bin ./config.bin"})
final class SendCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Writes a local file (or standard input) to the controller.";

    @Spec CommandSpec command;
    @Mixin TransferOptions transfer;

    @Mixin ControllerFile controller;

    @Parameters(index = "2", paramLabel = "FILE", description = "The local file to send; - for standard input.")
    String file;

    @Override
    public Integer call() throws Exception {
        controller.check(transfer);
        // A plain file is sent by its name (its size known), anything else as a stream to its end.
        Path source = LocalFiles.STANDARD.equals(file) ? null : Local.readable(file);
        java.io.InputStream stdin = source == null ? LocalFiles.standardInput(Streams.stdin) : null;
        Hosts.Host h = Hosts.resolve(controller.host, transfer.ipv6);
        long start = System.nanoTime();
        long sent;
        try {
            sent = Progress.run("sending " + controller.remoteName, command.commandLine().getErr(), () -> {
                if (stdin != null) return transfer.send(h.address(), controller.remoteName, stdin);
                if (Files.isRegularFile(source)) return transfer.send(h.address(), controller.remoteName, source);
                try (java.io.InputStream in = Files.newInputStream(source)) {
                    return transfer.send(h.address(), controller.remoteName, in);
                }
            });
        } catch (Exception e) {
            throw transfer.failure("send " + controller.remoteName + " to", h, e);
        }
        command.commandLine().getOut().println(Terminal.safe("sent " + controller.remoteName + " to " + transfer.via(h)
                + ": " + Progress.summary(sent, System.nanoTime() - start)));
        return 0;
    }
}
