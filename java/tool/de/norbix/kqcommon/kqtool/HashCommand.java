package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "hash", mixinStandardHelpOptions = true,
        description = HashCommand.SUMMARY,
        footerHeading = "%nExample:%n", footer = "  kqtool hash secret")
final class HashCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Prints the MD5 digest of TEXT (the low byte of each character), in hexadecimal.";

    @Spec CommandSpec command;

    @Parameters(index = "0", paramLabel = "TEXT") String text;

    @Override
    public Integer call() throws Exception {
        Native.ready();
        command.commandLine().getOut().println(Native.hex(KQControllerTools.getHash(text.toCharArray())));
        return 0;
    }
}
