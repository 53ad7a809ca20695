package de.norbix.kqcommon.kqtool;

import java.nio.charset.StandardCharsets;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "hex", mixinStandardHelpOptions = true,
        description = HexCommand.SUMMARY,
        footerHeading = "%nExamples:%n", footer = {"  kqtool hex 'some text'", "  kqtool hex --file config.kqc"})
final class HexCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Prints bytes as upper-case hexadecimal text: the UTF-8 bytes of TEXT, or a file's bytes.";

    @Spec CommandSpec command;

    @Option(names = {"-f", "--file"}, paramLabel = "FILE", description = "Read the bytes from FILE (- for standard input).")
    String file;

    @Parameters(index = "0", arity = "0..1", paramLabel = "TEXT") String text;

    @Override
    public Integer call() throws Exception {
        if ((file == null) == (text == null)) throw new ToolFailure("give either TEXT or --file");
        byte[] bytes = file != null ? LocalFiles.read(file, Streams.stdin) : text.getBytes(StandardCharsets.UTF_8);
        command.commandLine().getOut().println(Native.hex(bytes));
        return 0;
    }
}
