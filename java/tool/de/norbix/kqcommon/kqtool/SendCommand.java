package de.norbix.kqcommon.kqtool;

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
        byte[] data = LocalFiles.read(file, Streams.stdin);
        Hosts.Host h = Hosts.resolve(controller.host, transfer.ipv6);
        long start = System.nanoTime();
        try {
            Progress.run("sending " + controller.remoteName, command.commandLine().getErr(), () -> {
                transfer.send(h.address(), controller.remoteName, data);
                return null;
            });
        } catch (Exception e) {
            throw transfer.failure("send " + controller.remoteName + " to", h, e);
        }
        command.commandLine().getOut().println(Terminal.safe("sent " + controller.remoteName + " to " + transfer.via(h) + ": "
                + Progress.summary(data.length, System.nanoTime() - start)));
        return 0;
    }
}
