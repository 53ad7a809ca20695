package de.norbix.kqcommon.kqtool;

import java.io.PrintWriter;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;

/** kqtool: the controller tools library from a shell. */
@Command(
        name = "kqtool",
        mixinStandardHelpOptions = true,
        versionProvider = KqTool.Version.class,
        description = "Moves configuration files to and from a controller (TFTP, STFTP) and runs the"
                + " library's cryptography from a shell.",
        subcommands = {
            SendCommand.class, RecvCommand.class, PushCommand.class, PullCommand.class, KeyCommand.class,
            EncryptCommand.class, DecryptCommand.class, HashCommand.class, CidCommand.class, HexCommand.class,
            UnhexCommand.class, TrimCommand.class, SimulateCommand.class, CompletionCommand.class, HelpCommand.class
        },
        footerHeading = "%nExamples:%n",
        footer = {
            "  kqtool send 192.0.2.10 config.bin ./config.bin --large-blocks --encrypt",
            "  kqtool recv --udp 192.0.2.10 config.bin ./copy.bin",
            "  kqtool push --parallel 16 --retries 2 hosts.txt config.bin ./config.bin",
            "  kqtool key check-value",
            "  kqtool simulate ./controller-files",
            "  kqtool help key create"
        })
public final class KqTool implements Callable<Integer> {
    @Spec CommandSpec command;

    /** Without a command: the usage, on standard error, as a usage mistake. */
    @Override
    public Integer call() {
        command.commandLine().usage(command.commandLine().getErr());
        return ToolFailure.USAGE;
    }

    /** Runs kqtool with the given arguments and streams; returns the exit code. */
    public static int execute(String[] args, PrintWriter out, PrintWriter err) {
        CommandLine cl = new CommandLine(new KqTool());
        cl.setOut(out);
        cl.setErr(err);
        // A failure of the operation is one line, never a stack trace.
        cl.setExecutionExceptionHandler((ex, cmd, parsed) -> {
            cmd.getErr().println("kqtool: " + Terminal.safe(ToolFailure.describe(ex)));
            cmd.getErr().flush();
            return ToolFailure.exitCode(ex);
        });
        cl.setParameterExceptionHandler((ex, parsedArgs) -> {
            CommandLine c = ex.getCommandLine();
            c.getErr().println("kqtool: " + Terminal.safe(ex.getMessage()));
            c.getErr().println("Try '" + c.getCommandSpec().qualifiedName() + " --help' for more information.");
            c.getErr().flush();
            return c.getCommandSpec().exitCodeOnInvalidInput();
        });
        int code = cl.execute(args);
        out.flush();
        err.flush();
        return code;
    }

    public static void main(String[] args) {
        // Straight to descriptor 1, so that checkError sees a write that failed (System.out hides it).
        String encoding = System.getProperty("sun.stdout.encoding");
        java.nio.charset.Charset charset = encoding != null && java.nio.charset.Charset.isSupported(encoding)
                ? java.nio.charset.Charset.forName(encoding) : java.nio.charset.Charset.defaultCharset();
        PrintWriter out = new PrintWriter(new java.io.OutputStreamWriter(Streams.stdout, charset), true);
        PrintWriter err = new PrintWriter(System.err, true);
        int code = execute(args, out, err);
        if (out.checkError() && code == 0) {
            err.println("kqtool: cannot write standard output");
            code = ToolFailure.FAILED;
        }
        System.exit(code);
    }

    static final class Version implements CommandLine.IVersionProvider {
        @Override
        public String[] getVersion() {
            return new String[] {"kqtool 1.0 (" + System.getProperty("java.vm.name") + " "
                    + System.getProperty("java.version") + ")"};
        }
    }
}
