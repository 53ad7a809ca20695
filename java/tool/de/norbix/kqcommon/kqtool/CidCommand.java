package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "cid", mixinStandardHelpOptions = true,
        description = CidCommand.SUMMARY,
        footerHeading = "%nExample:%n",
        footer = {"  kqtool cid challenge 00112233445566778899AABBCCDDEEFF \\",
                  "      0F0E0D0C0B0A09080706050403020100"})
final class CidCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Prints the challenge identifier of TEXT and two 16-byte buffers given in hexadecimal.";

    @Spec CommandSpec command;

    @Parameters(index = "0", paramLabel = "TEXT") String text;
    @Parameters(index = "1", paramLabel = "OTID", description = "16 bytes as 32 hexadecimal characters.") String otid;
    @Parameters(index = "2", paramLabel = "PW", description = "16 bytes as 32 hexadecimal characters.") String pw;

    @Override
    public Integer call() throws Exception {
        byte[] cid = KQControllerTools._getCID(Native.unhex("OTID", otid), Native.unhex("PW", pw), text);
        if (cid == null) throw new ToolFailure("the identifier could not be computed");
        command.commandLine().getOut().println(Native.hex(cid));
        return 0;
    }
}
