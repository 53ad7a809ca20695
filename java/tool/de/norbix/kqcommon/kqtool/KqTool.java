package de.norbix.kqcommon.kqtool;

import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.List;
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
    /** The subcommands, in the order the usage lists them. */
    static final List<String> COMMANDS = List.of("send", "recv", "push", "pull", "status", "key", "encrypt", "decrypt", "hash",
            "cid", "hex", "unhex", "trim", "simulate", "completion", "help");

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
        for (String name : commandsFor(args)) cl.addSubcommand(name, command(name));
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
            // picocli starts some of its texts with "Error: "; kqtool's prefix says that already.
            String message = ex.getMessage() == null ? "" : ex.getMessage();
            if (message.startsWith("Error: ")) message = message.substring("Error: ".length());
            c.getErr().println("kqtool: " + Terminal.safe(message));
            c.getErr().println("Try '" + c.getCommandSpec().qualifiedName() + " --help' for more information.");
            c.getErr().flush();
            return c.getCommandSpec().exitCodeOnInvalidInput();
        });
        int code = cl.execute(args);
        out.flush();
        err.flush();
        return code;
    }

    /**
     * The subcommands that {@code args} can reach. Reading a command's annotations is most of
     * kqtool's start-up, so a run builds only the command it names; the usage and the completion
     * script list them all, and a word that names none gets them all for picocli's suggestions.
     */
    static List<String> commandsFor(String[] args) {
        List<String> words = new ArrayList<>();
        boolean help = args.length == 0;
        for (String a : args) {
            if (a.equals("--")) break;
            if (!a.startsWith("-")) {
                words.add(a);
            } else if (a.equals("--help") || (!a.startsWith("--") && a.contains("h"))) {
                help = true;
            }
        }
        if (words.isEmpty()) return help ? COMMANDS : List.of();
        String first = words.get(0);
        if (!COMMANDS.contains(first) || first.equals("completion")) return COMMANDS;
        if (!first.equals("help")) return List.of(first);
        if (words.size() == 1 || !COMMANDS.contains(words.get(1))) return COMMANDS;
        return words.get(1).equals("help") ? List.of("help") : List.of(words.get(1), "help");
    }

    private static Object command(String name) {
        switch (name) {
            case "send": return new SendCommand();
            case "recv": return new RecvCommand();
            case "push": return new PushCommand();
            case "pull": return new PullCommand();
            case "status": return new StatusCommand();
            case "key": return new KeyCommand();
            case "encrypt": return new EncryptCommand();
            case "decrypt": return new DecryptCommand();
            case "hash": return new HashCommand();
            case "cid": return new CidCommand();
            case "hex": return new HexCommand();
            case "unhex": return new UnhexCommand();
            case "trim": return new TrimCommand();
            case "simulate": return new SimulateCommand();
            case "completion": return new CompletionCommand();
            case "help": return new HelpCommand();
            default: throw new IllegalArgumentException(name);
        }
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
            // The release version, from the manifest the build writes (none when run from loose classes).
            String version = KqTool.class.getPackage().getImplementationVersion();
            return new String[] {"kqtool " + (version != null ? version : "(version unknown)") + " ("
                    + System.getProperty("java.vm.name") + " "
                    + System.getProperty("java.version") + ")"};
        }
    }
}
