package de.norbix.kqcommon.kqtool;

import java.util.concurrent.Callable;
import picocli.AutoComplete;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "completion", mixinStandardHelpOptions = true,
        description = {CompletionCommand.SUMMARY,
                "Load it in the running shell, or keep it where the shell loads completions."},
        footerHeading = "%nExamples:%n",
        footer = {"  source <(kqtool completion bash)",
                  "  kqtool completion bash > ~/.local/share/bash-completion/completions/kqtool"})
final class CompletionCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Prints a shell completion script for kqtool (bash; zsh reads it after bashcompinit).";

    @Spec CommandSpec command;

    @Parameters(index = "0", paramLabel = "SHELL", description = "The shell: bash.")
    String shell;

    @Override
    public Integer call() throws ToolFailure {
        if (!"bash".equals(shell)) throw ToolFailure.usage("completion is made for bash only, not " + shell);
        command.commandLine().getOut().print(AutoComplete.bash("kqtool", command.root().commandLine()));
        command.commandLine().getOut().flush();
        return 0;
    }
}
