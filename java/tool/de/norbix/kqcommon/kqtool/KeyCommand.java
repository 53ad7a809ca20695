package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.Callable;
import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "key", mixinStandardHelpOptions = true,
        description = "Creates, checks and changes configuration keys (64 hexadecimal characters).",
        subcommands = {KeyCommand.Create.class, KeyCommand.Check.class, KeyCommand.Modify.class,
                       KeyCommand.Encryption.class},
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool key create secret --encryption",
                  "  kqtool key check 3F2A...(64 characters)",
                  "  kqtool key modify 3F2A... --no-encryption",
                  "  kqtool key encryption 3F2A..."})
final class KeyCommand implements Runnable {
    @Spec CommandSpec command;

    @Override
    public void run() {
        command.commandLine().usage(command.commandLine().getOut());
    }

    static byte[] keyText(String key) {
        return key.getBytes(StandardCharsets.ISO_8859_1);
    }

    /** Opens a key text or fails with one line. */
    static void requireValid(String key) throws Exception {
        Native.ready();
        boolean valid;
        try {
            valid = KQControllerTools.keyIsValid(keyText(key));
        } catch (NumberFormatException e) {
            throw new ToolFailure("the key is not hexadecimal text");
        }
        if (!valid) throw new ToolFailure("the key is not valid (wrong length, damaged, or sealed under another library key)");
    }

    @Command(name = "create", mixinStandardHelpOptions = true,
            description = "Prints a new key for PASSWORD.", footerHeading = "%nExample:%n",
            footer = "  kqtool key create secret --encryption")
    static final class Create implements Callable<Integer> {
        @Spec CommandSpec command;

        @Parameters(index = "0", paramLabel = "PASSWORD") String password;

        @Option(names = "--encryption", description = "Mark encryption as active in the key.") boolean encryption;

        @Override
        public Integer call() throws Exception {
            Native.ready();
            byte[] key = KQControllerTools.keyCreate(encryption, password);
            if (key == null) throw new ToolFailure("the key could not be made");
            command.commandLine().getOut().println(new String(key, StandardCharsets.US_ASCII));
            return 0;
        }
    }

    @Command(name = "check", mixinStandardHelpOptions = true,
            description = "Checks KEY: exit code 0 and \"valid\" when it is intact, 1 otherwise.",
            footerHeading = "%nExample:%n", footer = "  kqtool key check 3F2A...")
    static final class Check implements Callable<Integer> {
        @Spec CommandSpec command;

        @Parameters(index = "0", paramLabel = "KEY") String key;

        @Override
        public Integer call() throws Exception {
            requireValid(key);
            boolean active = KQControllerTools.cryptActiv(keyText(key));
            command.commandLine().getOut().println("valid, encryption " + (active ? "active" : "not active"));
            return 0;
        }
    }

    @Command(name = "modify", mixinStandardHelpOptions = true,
            description = "Prints KEY with its encryption flag set anew.", footerHeading = "%nExample:%n",
            footer = "  kqtool key modify 3F2A... --no-encryption")
    static final class Modify implements Callable<Integer> {
        @Spec CommandSpec command;

        @Parameters(index = "0", paramLabel = "KEY") String key;

        @ArgGroup(exclusive = true, multiplicity = "1") Flag flag;

        static final class Flag {
            @Option(names = "--encryption", required = true, description = "Mark encryption active.") boolean on;
            @Option(names = "--no-encryption", required = true, description = "Mark encryption not active.") boolean off;
        }

        @Override
        public Integer call() throws Exception {
            requireValid(key);
            byte[] modified = KQControllerTools.keyModify(flag.on, keyText(key));
            if (modified == null) throw new ToolFailure("the key could not be changed");
            command.commandLine().getOut().println(new String(modified, StandardCharsets.US_ASCII));
            return 0;
        }
    }

    @Command(name = "encryption", mixinStandardHelpOptions = true,
            description = "Prints \"active\" or \"not active\": whether KEY has encryption active.",
            footerHeading = "%nExample:%n", footer = "  kqtool key encryption 3F2A...")
    static final class Encryption implements Callable<Integer> {
        @Spec CommandSpec command;

        @Parameters(index = "0", paramLabel = "KEY") String key;

        @Override
        public Integer call() throws Exception {
            requireValid(key);
            command.commandLine().getOut().println(KQControllerTools.cryptActiv(keyText(key)) ? "active" : "not active");
            return 0;
        }
    }
}
