package de.norbix.kqcommon.kqtool;

import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Model.OptionSpec;

/**
 * kqtool: the controller tools library from a shell. Its own command is built in code, not from
 * annotations: reading annotations is most of the time of a run that only shows the usage.
 */
public final class KqTool implements Callable<Integer> {
    /**
     * The subcommands, in the order the usage lists them: each its word (the constant's name in
     * lower case), its summary line and its object. Each constant's body names its class, so a
     * run loads the classes of the commands it builds only.
     */
    enum Subcommand {
        SEND(SendCommand.SUMMARY) { @Override Object make() { return new SendCommand(); } },
        RECV(RecvCommand.SUMMARY) { @Override Object make() { return new RecvCommand(); } },
        PUSH(PushCommand.SUMMARY) { @Override Object make() { return new PushCommand(); } },
        PULL(PullCommand.SUMMARY) { @Override Object make() { return new PullCommand(); } },
        STATUS(StatusCommand.SUMMARY) { @Override Object make() { return new StatusCommand(); } },
        BACKUP(BackupCommand.SUMMARY) { @Override Object make() { return new BackupCommand(); } },
        KEY(KeyCommand.SUMMARY) { @Override Object make() { return new KeyCommand(); } },
        ENCRYPT(EncryptCommand.SUMMARY) { @Override Object make() { return new EncryptCommand(); } },
        DECRYPT(DecryptCommand.SUMMARY) { @Override Object make() { return new DecryptCommand(); } },
        HASH(HashCommand.SUMMARY) { @Override Object make() { return new HashCommand(); } },
        CID(CidCommand.SUMMARY) { @Override Object make() { return new CidCommand(); } },
        HEX(HexCommand.SUMMARY) { @Override Object make() { return new HexCommand(); } },
        UNHEX(UnhexCommand.SUMMARY) { @Override Object make() { return new UnhexCommand(); } },
        TRIM(TrimCommand.SUMMARY) { @Override Object make() { return new TrimCommand(); } },
        SIMULATE(SimulateCommand.SUMMARY) { @Override Object make() { return new SimulateCommand(); } },
        COMPLETION(CompletionCommand.SUMMARY) { @Override Object make() { return new CompletionCommand(); } },
        HELP(HelpCommand.SUMMARY) { @Override Object make() { return new HelpCommand(); } };

        final String word;
        final String summary;

        Subcommand(String summary) {
            this.word = name().toLowerCase(java.util.Locale.ROOT);
            this.summary = summary;
        }

        /** A new command object, its options and parameters as picocli reads them. */
        abstract Object make();

        static Subcommand named(String word) {
            for (Subcommand c : values()) if (c.word.equals(word)) return c;
            throw new IllegalArgumentException(word);
        }
    }

    /** The subcommands' words, in the order of the usage. */
    static final List<String> COMMANDS = words();

    private static List<String> words() {
        List<String> words = new ArrayList<>();
        for (Subcommand c : Subcommand.values()) words.add(c.word);
        return List.copyOf(words);
    }

    static final String DESCRIPTION = "Moves configuration files to and from a controller (TFTP, STFTP) and runs the"
            + " library's cryptography from a shell.";
    static final String[] EXAMPLES = {
        "  kqtool send 192.0.2.10 config.bin ./config.bin --large-blocks --encrypt",
        "  kqtool recv --udp 192.0.2.10 config.bin ./copy.bin",
        "  kqtool push --parallel 16 --retries 2 hosts.txt config.bin ./config.bin",
        "  kqtool key check-value",
        "  kqtool simulate ./controller-files",
        "  kqtool help key create"
    };

    private CommandSpec command;

    /** Without a command: the usage, on standard error, as a usage mistake. */
    @Override
    public Integer call() {
        command.commandLine().usage(command.commandLine().getErr());
        return ToolFailure.USAGE;
    }

    /** Runs kqtool with the given arguments and streams; returns the exit code. */
    public static int execute(String[] args, PrintWriter out, PrintWriter err) {
        CommandLine cl = new CommandLine(topCommand());
        Reach reach = commandsFor(args);
        for (String name : COMMANDS) {
            if (reach.models().contains(name)) cl.addSubcommand(name, command(name));
            else if (reach.listed()) cl.addSubcommand(name, listed(name));
        }
        // An argument is what it says: "@x" is that text, never the contents of a file x.
        cl.setExpandAtFiles(false);
        cl.setOut(out);
        cl.setErr(err);
        // A failure of the operation is one line, never a stack trace.
        cl.setExecutionExceptionHandler((ex, cmd, parsed) -> {
            if (ToolFailure.exitCode(ex) == ToolFailure.CLOSED_PIPE) return ToolFailure.CLOSED_PIPE;
            cmd.getErr().println("kqtool: " + line(ToolFailure.describe(ex)));
            cmd.getErr().flush();
            return ToolFailure.exitCode(ex);
        });
        cl.setParameterExceptionHandler((ex, parsedArgs) -> {
            CommandLine c = ex.getCommandLine();
            // picocli starts some of its texts with "Error: "; kqtool's prefix says that already.
            String message = ex.getMessage() == null ? "" : ex.getMessage();
            if (message.startsWith("Error: ")) message = message.substring("Error: ".length());
            c.getErr().println("kqtool: " + line(message));
            c.getErr().println("Try '" + c.getCommandSpec().qualifiedName() + " --help' for more information.");
            c.getErr().flush();
            return c.getCommandSpec().exitCodeOnInvalidInput();
        });
        int code;
        try {
            code = cl.execute(args);
        } catch (Error e) {
            // The VM's own failures too (a library refused, memory): one line, never a stack trace.
            err.println("kqtool: " + line(ToolFailure.describe(e)));
            code = ToolFailure.FAILED;
        }
        out.flush();
        err.flush();
        return code;
    }

    /** The most a failure line holds: whatever it quotes, it stays a line. */
    static final int LONGEST_LINE = 1000;

    private static String line(String message) {
        return Terminal.safe(Terminal.shorten(message, LONGEST_LINE));
    }

    /** kqtool's own command, with the standard help options as picocli's annotations give them. */
    static CommandSpec topCommand() {
        KqTool tool = new KqTool();
        CommandSpec top = CommandSpec.wrapWithoutInspection(tool).name("kqtool").versionProvider(new Version());
        top.usageMessage().description(DESCRIPTION).footerHeading("%nExamples:%n").footer(EXAMPLES);
        top.addOption(OptionSpec.builder("-h", "--help").usageHelp(true)
                .description("Show this help message and exit.").build());
        top.addOption(OptionSpec.builder("-V", "--version").versionHelp(true)
                .description("Print version information and exit.").build());
        tool.command = top;
        return top;
    }

    /**
     * What a run needs of the subcommands: the models of those it can reach, and whether the others
     * appear in a list (the usage, picocli's suggestions for a word that names none).
     */
    record Reach(List<String> models, boolean listed) {}

    /**
     * The subcommands that {@code args} can reach. Reading a command's annotations is most of
     * kqtool's start-up, so a run builds only the command it names; the usage and the suggestions
     * list the others by name and summary line, and the completion script gets all models.
     */
    static Reach commandsFor(String[] args) {
        List<String> words = new ArrayList<>();
        boolean help = args.length == 0;
        boolean rest = false;
        for (String a : args) {
            if (a.equals("--")) {
                rest = true;
                break;
            }
            if (!a.startsWith("-")) {
                words.add(a);
            } else if (a.equals("--help") || (!a.startsWith("--") && a.contains("h"))) {
                help = true;
            }
        }
        // After "--" a word may still name a command ("help -- send"): every model, as picocli may reach any.
        Reach all = rest ? new Reach(COMMANDS, false) : new Reach(List.of(), true);
        if (words.isEmpty()) return help ? all : new Reach(List.of(), false);
        String first = words.get(0);
        if (first.equals("completion")) return new Reach(COMMANDS, false);
        if (!COMMANDS.contains(first)) return all;
        if (!first.equals("help")) return new Reach(List.of(first), false);
        if (words.size() == 1 || !COMMANDS.contains(words.get(1))) {
            return rest ? all : new Reach(List.of("help"), true);
        }
        return new Reach(words.get(1).equals("help") ? List.of("help") : List.of(words.get(1), "help"), false);
    }

    /** A subcommand as a list shows it, its name and summary line, without reading its class. */
    private static CommandSpec listed(String name) {
        CommandSpec command = CommandSpec.create().name(name);
        command.usageMessage().description(summary(name));
        return command;
    }

    private static String summary(String name) {
        return Subcommand.named(name).summary;
    }

    static Object command(String name) {
        return Subcommand.named(name).make();
    }

    public static void main(String[] args) {
        // Straight to descriptor 1, so that checkError sees a write that failed (System.out hides it).
        String encoding = System.getProperty("sun.stdout.encoding");
        java.nio.charset.Charset charset = encoding != null && java.nio.charset.Charset.isSupported(encoding)
                ? java.nio.charset.Charset.forName(encoding) : java.nio.charset.Charset.defaultCharset();
        PrintWriter out = new PrintWriter(new java.io.OutputStreamWriter(Streams.stdout, charset), true);
        PrintWriter err = new PrintWriter(System.err, true);
        int code = execute(args, out, err);
        // The reader went away (| head -1): quietly, as a process ended by SIGPIPE, the work done all the same.
        if (out.checkError() && Streams.STDOUT.closedPipe()) code = ToolFailure.CLOSED_PIPE;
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
            // The launcher tells where the VM came from (KQ_JAVA, JAVA_HOME, PATH or the build's JDK).
            String from = System.getProperty("kqtool.java");
            return new String[] {"kqtool " + (version != null ? version : "(version unknown)") + " ("
                    + System.getProperty("java.vm.name") + " "
                    + System.getProperty("java.version") + (from != null ? "; java from " + from : "") + ")"};
        }
    }
}
