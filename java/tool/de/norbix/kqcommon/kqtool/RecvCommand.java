package de.norbix.kqcommon.kqtool;

import java.io.PrintWriter;
import java.nio.file.Path;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "recv", mixinStandardHelpOptions = true,
        description = {RecvCommand.SUMMARY,
                "The local file is replaced only once the whole file has arrived: on any failure it stays as it was."},
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool recv 192.0.2.10 config.bin ./config.bin",
                  "  kqtool recv --udp ctl-7.example.net config.bin ./config.bin",
                  "  kqtool recv --large-blocks --encrypt 192.0.2.10 config.bin - | sha256sum",
                  "  kqtool recv --timeout 10 192.0.2.10 config.bin ./config.bin"})
final class RecvCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Reads a file from the controller into a local file (or standard output).";

    @Spec CommandSpec command;
    @Mixin TransferOptions transfer;
    @Mixin SizeLimit size;

    @Mixin ControllerFile controller;

    @Parameters(index = "2", paramLabel = "FILE", description = "Where to store the file (replaced if it exists);"
            + " - for standard output.")
    String file;

    @Override
    public Integer call() throws Exception {
        controller.check(transfer);
        transfer.maxBytes = size.bytes();
        boolean toStdout = LocalFiles.STANDARD.equals(file);
        // Checked, and the temporary file made, before anything is sent.
        try (LocalFiles.Replacement target = toStdout ? null : LocalFiles.Replacement.prepare(Path.of(file))) {
            Hosts.Host h = Hosts.resolve(controller.host, transfer.ipv6);
            long start = System.nanoTime();
            // Into the temporary file (or standard output) as the bytes arrive, hashed on the way.
            Incoming into = toStdout ? Incoming.toStandardOutput(Streams.stdout) : target.incoming(null);
            try {
                Progress.run("receiving " + controller.remoteName, command.commandLine().getErr(), () -> {
                    transfer.recv(h.address(), controller.remoteName, into);
                    return null;
                });
            } catch (Exception e) {
                if (e == into.failure()) throw e;
                throw transfer.failure("recv " + controller.remoteName + " from", h, e);
            }
            long nanos = System.nanoTime() - start;
            if (toStdout) {
                LocalFiles.flush(Streams.stdout);
            } else {
                target.commit();
            }
            // With the file on standard output, the report goes to standard error.
            PrintWriter report = toStdout ? command.commandLine().getErr() : command.commandLine().getOut();
            report.println(Terminal.safe("received " + controller.remoteName + " from " + transfer.via(h) + ": "
                    + Progress.summary(into.bytes(), nanos) + ", SHA-256 " + into.sha256()));
            report.flush();
        }
        return 0;
    }
}
