package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "trim", mixinStandardHelpOptions = true,
        description = TrimCommand.SUMMARY,
        footerHeading = "%nExamples:%n", footer = {"  kqtool trim 2001:0DB8:0000:0000:0000:0000:0000:0001",
                                                   "  kqtool trim 192.0.2.10"})
final class TrimCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Prints the normal form of an IPv4 or IPv6 address (IPv6 when it contains a colon).";

    @Spec CommandSpec command;

    @Parameters(index = "0", paramLabel = "ADDRESS") String address;

    @Override
    public Integer call() throws Exception {
        Native.ready();
        String normal = address.indexOf(':') >= 0 ? KQControllerTools.ipv6Trim(address)
                                                  : KQControllerTools.ipv4Trim(address);
        command.commandLine().getOut().println(normal);
        return 0;
    }
}
