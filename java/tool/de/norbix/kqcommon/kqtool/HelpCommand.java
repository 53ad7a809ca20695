package de.norbix.kqcommon.kqtool;

import java.io.PrintWriter;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Help;
import picocli.CommandLine.IHelpCommandInitializable2;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

/** "help [COMMAND...]": the help of a command at any depth ("help key create"). */
@Command(name = "help", helpCommand = true, mixinStandardHelpOptions = true, description = HelpCommand.SUMMARY,
        footerHeading = "%nExamples:%n", footer = {"  kqtool help send", "  kqtool help key create"})
final class HelpCommand implements IHelpCommandInitializable2, Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Shows the help of a command (of kqtool without one).";

    @Spec CommandSpec command;

    @Parameters(paramLabel = "COMMAND", arity = "0..*", description = "The command, with its subcommands.")
    String[] path = new String[0];

    private CommandLine self;
    private PrintWriter out;

    @Override
    public void init(CommandLine helpCommandLine, Help.ColorScheme colorScheme, PrintWriter outWriter,
            PrintWriter errWriter) {
        self = helpCommandLine;
        out = outWriter;
    }

    @Override
    public Integer call() throws ToolFailure {
        CommandLine target = (self != null ? self : command.commandLine()).getParent();
        StringBuilder walked = new StringBuilder("kqtool");
        for (String name : path) {
            CommandLine next = target.getSubcommands().get(name);
            if (next == null) throw ToolFailure.usage("no command '" + walked + " " + name + "'");
            walked.append(' ').append(name);
            target = next;
        }
        target.usage(out != null ? out : command.commandLine().getOut());
        return 0;
    }
}
