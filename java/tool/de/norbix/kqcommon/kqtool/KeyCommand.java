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
        description = KeyCommand.SUMMARY,
        subcommands = {KeyCommand.Create.class, KeyCommand.Check.class, KeyCommand.Modify.class,
                       KeyCommand.Encryption.class, KeyCommand.CheckValue.class},
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool key create --encryption",
                  "  kqtool key check-value",
                  "  kqtool key check - < controller.key",
                  "  kqtool key modify 3F2A... --no-encryption",
                  "  kqtool key encryption 3F2A..."})
final class KeyCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Creates, checks and changes configuration keys (64 hexadecimal characters).";

    @Spec CommandSpec command;

    /** Without a subcommand: the usage, on standard error, as a usage mistake. */
    @Override
    public Integer call() {
        command.commandLine().usage(command.commandLine().getErr());
        return ToolFailure.USAGE;
    }

    static byte[] keyText(String key) {
        return key.getBytes(StandardCharsets.ISO_8859_1);
    }

    /** The KEY argument's text; "-" reads it from standard input (its first line), off the command line. */
    static String keyArgument(CommandSpec command, String key) throws Exception {
        if (!LocalFiles.STANDARD.equals(key)) {
            warnVisible(command, "KEY", "KEY -");
            return key;
        }
        return firstLine(LocalFiles.read(LocalFiles.STANDARD, Streams.stdin)).strip();
    }

    /**
     * The one line on standard error for a secret given on the command line, where every other user
     * may read it (the process list) and the shell keeps it.
     */
    static void warnVisible(CommandSpec command, String what, String instead) {
        command.commandLine().getErr().println("kqtool: warning: " + what + " on the command line is visible to other"
                + " users (process list); " + instead + " keeps it off");
    }

    static final String KEY_HELP = "The key (64 hexadecimal characters); - reads it from standard input, which keeps"
            + " it off the command line (visible to other users in the process list).";

    /** Opens a key text or fails with one line (never repeating the key). */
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

    /** Reads a password without echo; null when there is no terminal. Replaceable in tests. */
    interface Prompt {
        char[] read(String prompt);
    }

    static Prompt prompt = text -> System.console() == null ? null : System.console().readPassword("%s", text);

    @Command(name = "create", mixinStandardHelpOptions = true,
            description = {"Prints a new key for a password.",
                    "The password is asked for (twice, without echo), read from standard input with"
                    + " --password-stdin, or given as PASSWORD."},
            footerHeading = "%nExamples:%n",
            footer = {"  kqtool key create --encryption",
                      "  kqtool key create --password-stdin < password.txt"})
    static final class Create implements Callable<Integer> {
        @Spec CommandSpec command;

        @Parameters(index = "0", arity = "0..1", paramLabel = "PASSWORD",
                description = "The password, for scripts only: a command line is visible to other users"
                        + " (process list) and kept in the shell's history.")
        String password;

        @Option(names = "--password-stdin", description = "Read the password from standard input"
                + " (its first line; a final line break is not part of it).")
        boolean passwordStdin;

        @Option(names = "--encryption", description = "Mark encryption as active in the key.") boolean encryption;

        @Option(names = "--allow-empty-password", description = "Make a key for an empty password (the library"
                + " allows it; kqtool refuses it without this).")
        boolean allowEmpty;

        @Override
        public Integer call() throws Exception {
            String secret = password();
            if (secret.isEmpty() && !allowEmpty) {
                throw ToolFailure.usage("the password is empty: refused (--allow-empty-password makes a key for it)");
            }
            Native.ready();
            byte[] key = KQControllerTools.keyCreate(encryption, secret);
            if (key == null) throw new ToolFailure("the key could not be made");
            command.commandLine().getOut().println(new String(key, StandardCharsets.US_ASCII));
            return 0;
        }

        private String password() throws Exception {
            if (password != null && passwordStdin) throw ToolFailure.usage("give PASSWORD or --password-stdin, not both");
            if (password != null) {
                warnVisible(command, "PASSWORD", "--password-stdin");
                return password;
            }
            if (passwordStdin) return firstLine(LocalFiles.read(LocalFiles.STANDARD, Streams.stdin));
            char[] first = prompt.read("Password: ");
            if (first == null) {
                throw ToolFailure.usage("no terminal to ask for the password: use --password-stdin (or PASSWORD)");
            }
            char[] again = prompt.read("Password again: ");
            try {
                if (again == null || !java.util.Arrays.equals(first, again)) throw new ToolFailure("the passwords differ");
                return new String(first);
            } finally {
                java.util.Arrays.fill(first, '\0');
                if (again != null) java.util.Arrays.fill(again, '\0');
            }
        }
    }

    /** The first line of {@code bytes} (the platform's charset), without its line break. */
    static String firstLine(byte[] bytes) {
        String all = new String(bytes, java.nio.charset.Charset.defaultCharset());
        int end = all.indexOf('\n');
        String line = end < 0 ? all : all.substring(0, end);
        return line.endsWith("\r") ? line.substring(0, line.length() - 1) : line;
    }

    @Command(name = "check-value", mixinStandardHelpOptions = true,
            description = {"Prints the check value of the library key: the first 3 bytes (6 hexadecimal digits) of"
                    + " the key's AES-128 encryption of 16 zero bytes.",
                    "Equal check values mean equal keys, and the value tells nothing about the key itself."
                    + " Compare it with the controller's before an encrypted transfer: under another key an"
                    + " encrypted transfer still completes, but moves garbage."},
            footerHeading = "%nExample:%n", footer = "  kqtool key check-value")
    static final class CheckValue implements Callable<Integer> {
        @Spec CommandSpec command;

        @Override
        public Integer call() throws Exception {
            command.commandLine().getOut().println(checkValue());
            return 0;
        }
    }

    /** The library key's check value: the container of no data under it is exactly its encryption of zero. */
    static String checkValue() throws Exception {
        Native.ready();
        byte[] block = KQControllerTools._Encrypt(new byte[0]);
        if (block == null || block.length != 16) throw new ToolFailure("the check value could not be computed");
        return Native.hex(java.util.Arrays.copyOf(block, 3));
    }

    @Command(name = "check", mixinStandardHelpOptions = true,
            description = "Checks KEY: exit code 0 and \"valid\" when it is intact, 1 otherwise.",
            footerHeading = "%nExample:%n", footer = "  kqtool key check - < controller.key")
    static final class Check implements Callable<Integer> {
        @Spec CommandSpec command;

        @Parameters(index = "0", paramLabel = "KEY", description = KEY_HELP) String key;

        @Override
        public Integer call() throws Exception {
            String key = keyArgument(command, this.key);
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

        @Parameters(index = "0", paramLabel = "KEY", description = KEY_HELP) String key;

        @ArgGroup(exclusive = true, multiplicity = "1") Flag flag;

        static final class Flag {
            @Option(names = "--encryption", required = true, description = "Mark encryption active.") boolean on;
            @Option(names = "--no-encryption", required = true, description = "Mark encryption not active.") boolean off;
        }

        @Override
        public Integer call() throws Exception {
            String key = keyArgument(command, this.key);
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

        @Parameters(index = "0", paramLabel = "KEY", description = KEY_HELP) String key;

        @Override
        public Integer call() throws Exception {
            String key = keyArgument(command, this.key);
            requireValid(key);
            command.commandLine().getOut().println(KQControllerTools.cryptActiv(keyText(key)) ? "active" : "not active");
            return 0;
        }
    }
}
