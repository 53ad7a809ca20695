package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** kqtool's command line: help, usage errors, host texts, one-line failures, nothing sent on a mistake. */
class KqToolArgumentsTest {
    @TempDir Path dir;

    static final java.util.regex.Pattern CLASS_NAME =
            java.util.regex.Pattern.compile("\\b(java|javax|sun|picocli)\\.[a-z]+\\.|[A-Z][A-Za-z]+(Exception|Error)\\b");

    static final String COMMANDS = "send recv push pull status key|key create|key check|key modify|key encryption"
            + "|key check-value|encrypt|decrypt|hash|cid|hex|unhex|trim|simulate|completion|help";

    @ParameterizedTest
    @ValueSource(strings = {"", "send", "recv", "push", "pull", "status", "key", "key create", "key check", "key modify",
                            "key encryption", "key check-value", "encrypt", "decrypt", "hash", "cid", "hex", "unhex",
                            "trim", "simulate", "completion", "help"})
    void everyCommandExplainsItselfWithExamplesThatFitTheLine(String command) {
        String[] args = (command.isEmpty() ? "--help" : command + " --help").split(" ");
        ToolRun r = ToolRun.of(args);
        assertEquals(0, r.code(), r.err());
        assertTrue(r.out().startsWith("Usage: kqtool " + command), r.out());
        // "help key create" shows the same as "key create --help".
        ToolRun help = ToolRun.of(("help " + command).trim().split(" "));
        assertEquals(r.out(), help.out());
        List<String> examples = r.out().lines().dropWhile(l -> !l.startsWith("Example")).skip(1)
                .collect(Collectors.toList());
        assertFalse(examples.isEmpty(), r.out());
        for (String line : examples) {
            // A wrapped example would continue on a line of its own, mid-word.
            assertTrue(line.startsWith("  kqtool ") || line.startsWith("      ") || line.startsWith("  source "),
                    "example wraps: " + line + "\n" + r.out());
        }
    }

    @Test
    void theUsageListsEachCommandAsItsOwnModelDescribesIt() {
        // The usage is built from the summary lines alone; with every model it must read the same.
        picocli.CommandLine full = new picocli.CommandLine(KqTool.topCommand());
        for (String name : KqTool.COMMANDS) full.addSubcommand(name, KqTool.command(name));
        java.io.StringWriter usage = new java.io.StringWriter();
        full.usage(new java.io.PrintWriter(usage, true));
        for (String[] args : new String[][] {{"--help"}, {"help"}}) assertEquals(usage.toString(), ToolRun.of(args).out());
        // After "--" a word still names the command whose help is asked for.
        assertEquals(ToolRun.of("send", "--help").out(), ToolRun.of("help", "--", "send").out());
    }

    @Test
    void aCommandGroupWithoutItsCommandIsAUsageMistake() {
        for (String[] args : new String[][] {{}, {"key"}}) {
            ToolRun r = ToolRun.of(args);
            assertEquals(2, r.code());
            assertEquals("", r.out());
            assertTrue(r.err().startsWith("Usage: kqtool" + (args.length == 0 ? " " : " key ")), r.err());
        }
    }

    @Test
    void anEmptyPasswordIsRefusedUnlessAllowed() {
        ToolRun refused = ToolRun.piped("\n".getBytes(StandardCharsets.UTF_8), "key", "create", "--password-stdin");
        assertEquals(2, refused.code());
        assertEquals("", refused.out());
        assertTrue(refused.firstError().contains("the password is empty: refused (--allow-empty-password"), refused.err());
        ToolRun allowed = ToolRun.piped("\n".getBytes(StandardCharsets.UTF_8), "key", "create", "--password-stdin",
                "--allow-empty-password");
        assertEquals(0, allowed.code(), allowed.err());
        assertEquals("valid, encryption not active", ToolRun.of("key", "check", allowed.out().strip()).out().strip());
    }

    /** Binary data reaches a terminal only when asked for with -o -, as with curl. */
    @Test
    void containersGoToATerminalOnlyWithDashO() {
        byte[] data = "to a terminal?".getBytes(StandardCharsets.UTF_8);
        System.setProperty("kqtool.stdout.terminal", "true");
        try {
            for (String command : new String[] {"encrypt", "decrypt"}) {
                ToolRun refused = ToolRun.piped(data, command);
                assertEquals(2, refused.code(), command);
                assertEquals(0, refused.stdout().length, command);
                assertTrue(refused.firstError().contains("standard output is a terminal: give -o FILE"), refused.err());
            }
            ToolRun asked = ToolRun.piped(data, "encrypt", "-o", "-");
            assertEquals(0, asked.code(), asked.err());
            assertEquals(32, asked.stdout().length);
        } finally {
            System.clearProperty("kqtool.stdout.terminal");
        }
        assertEquals(32, ToolRun.piped(data, "encrypt").stdout().length, "not a terminal: standard output by default");
    }

    @Test
    void versionIsTheReleaseOfTheJar() {
        ToolRun r = ToolRun.of("--version");
        assertEquals(0, r.code(), r.err());
        assertTrue(r.out().matches("kqtool \\d+\\.\\d+\\.\\d+ \\(.*\\)\\R"), r.out());
    }

    @Test
    void synopsesShowWhatIsOptional() {
        assertTrue(ToolRun.of("encrypt", "--help").out().startsWith("Usage: kqtool encrypt [-hV] [--key=HEX] [--key-file=FILE] [-o=FILE] [INPUT]"));
        assertTrue(ToolRun.of("decrypt", "--help").out().contains("[INPUT]"));
        String create = ToolRun.of("key", "create", "--help").out();
        assertTrue(create.contains("[PASSWORD]") && create.contains("process list"), create);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "bogus                                       | 2 | Unmatched argument",
        "send 127.0.0.1 name                         | 2 | Missing required parameter",
        "send --udp --encrypt 127.0.0.1 n /etc/hosts | 2 | --udp cannot be combined",
        "send 127.0.0.1 name /nonexistent/file       | 1 | no such file: /nonexistent/file",
        "send 127.0.0.1 name /                       | 1 | is a directory: /",
        "recv 127.0.0.1 name /nonexistent/dir/file   | 1 | no such directory: /nonexistent/dir",
        "recv 127.0.0.1 name /tmp                    | 1 | is a directory: /tmp",
        "unhex 4g                                    | 1 | HEX is not hexadecimal text: 4g",
        "unhex abc                                   | 1 | HEX must have an even number of characters",
        "trim 256.1.1.1                              | 1 | kqtool: IPv4 addr is invalid.",
        "trim 1::2::3                                | 1 | IPv6 addr is invalid.",
        "key modify 00                               | 2 | kqtool: Missing required argument",
        "encrypt --key 001 /etc/hosts                | 2 | --key: odd number of digits in the key",
        "encrypt --key 00112233 /etc/hosts           | 2 | --key: the key must be 16 bytes (32 hexadecimal digits), not 4",
        "decrypt --key 00112233445566778899AABBCCDDEEFF00 /etc/hosts | 2 | --key: the key must be 16 bytes (32 hexadecimal digits), not 17",
        "decrypt --key 00112233445566778899AABBCCDDEEFG /etc/hosts | 2 | --key: the key is not hexadecimal text",
        "encrypt --key-file /nonexistent/key /etc/hosts | 1 | no such file: /nonexistent/key",
        "encrypt --key-file - -o /tmp/x              | 2 | --key-file and INPUT cannot both be standard input",
        "encrypt --key 00 --key-file /etc/hosts      | 2 | --key and --key-file cannot be combined",
        "recv 192.0.2.10:6969 cfg.bin /tmp/x         | 2 | 192.0.2.10:6969: give the host alone, without a port or URL: the ports are fixed (TFTP 69, STFTP 57007)",
        "send ctl-7.example.net:69 cfg.bin /etc/hosts | 2 | without a port or URL",
        "recv --ipv6 [::1]:57007 cfg.bin /tmp/x      | 2 | without a port or URL",
        "recv tftp://192.0.2.10/cfg.bin x /tmp/x     | 2 | without a port or URL",
        "recv --timeout -1 127.0.0.1 n /tmp/x        | 2 | --timeout must be 0 to 86400 seconds",
        "key create pw --password-stdin              | 2 | give PASSWORD or --password-stdin, not both",
        "key create                                  | 2 | no terminal to ask for the password",
        "hex                                         | 1 | give either TEXT or --file",
        "help key bogus                              | 2 | no command 'kqtool key bogus'",
        "completion zsh                              | 2 | completion is made for bash only",
        "simulate /tmp/x --address cafe              | 2 | --address: not a numeric address: cafe",
        "simulate /tmp/x --address 127.0.0.9-127.0.0.1 | 2 | the range ends before it starts",
        "simulate /tmp/x --address 127.0.0.1-::1     | 2 | a range is of IPv4 addresses",
        "simulate /tmp/x --address 10.0.0.0-10.1.0.0 | 2 | more than 4096 addresses",
        "simulate /tmp/x --address 127.0.0.1 --address 127.0.0.1 | 2 | an address is given twice",
        "simulate /tmp/x --address 127.0.0.1 --address 127.0.0.2 --address6 ::1 | 2 | --address6 goes with one --address only",
        "simulate /tmp/x --no-tftp --no-stftp        | 2 | leave nothing to serve",
        "simulate /tmp/x --max-clients-per-address 0 | 2 | --max-clients-per-address: at least 1",
        "simulate /tmp/x --max-clients-per-user 0 | 2 | --max-clients-per-user: at least 1",
        "simulate /tmp/x --key 0011                  | 2 | 32 hexadecimal digits",
        "simulate /tmp/x --key-file /nonexistent/key | 1 | no such file: /nonexistent/key",
        "push /nonexistent/hosts n /etc/hosts        | 1 | no such file: /nonexistent/hosts",
        "push - n -                                  | 2 | HOSTS and FILE cannot both be standard input",
        "push --parallel 0 /etc/hosts n /etc/hosts   | 2 | --parallel must be 1 to 1024",
    })
    void mistakesGiveOneLineAndAnExitCode(String command, int code, String message) {
        ToolRun r = ToolRun.of(command.split(" +"));
        assertEquals(code, r.code(), r.err());
        assertTrue(r.firstError().startsWith("kqtool: "), r.err());
        assertFalse(r.firstError().startsWith("kqtool: Error:"), "one prefix: " + r.err());
        assertTrue(r.err().contains(message), r.err());
        assertFalse(r.err().contains("\tat "), "no stack trace: " + r.err());
        assertFalse(CLASS_NAME.matcher(r.err()).find(), "no class names: " + r.err());
        // A mistyped key is a secret all the same.
        String[] words = command.split(" +");
        for (int i = 1; i < words.length; i++) {
            if (words[i - 1].equals("--key")) assertFalse(r.err().contains(words[i]), "the key repeated: " + r.err());
        }
    }

    /** An argument is its own text: picocli's @file expansion would read a file in its place, even after "--". */
    @Test
    void anArgumentStartingWithAtIsThatText() throws Exception {
        Path x = dir.resolve("x");
        Files.writeString(x, "secret line\n");
        String text = "@" + x;
        String md5 = java.util.HexFormat.of().withUpperCase().formatHex(
                java.security.MessageDigest.getInstance("MD5").digest(text.getBytes(StandardCharsets.US_ASCII)));
        for (String[] args : new String[][] {{"hash", text}, {"hash", "--", text}}) {
            ToolRun r = ToolRun.of(args);
            assertEquals(0, r.code(), r.err());
            assertEquals(md5, r.out().strip().toUpperCase(java.util.Locale.ROOT));
        }
        ToolRun usage = ToolRun.of("recv", "127.0.0.1", text, "a", "b");
        assertEquals(2, usage.code());
        assertFalse(usage.err().contains("secret line"), usage.err());
    }

    /** A 10 MB line and a file of over 2 GiB: one short line each, exit code as for any such mistake, no stack trace. */
    @Test
    void hugeInputsGiveOneShortLine() throws Exception {
        Path hosts = dir.resolve("hosts");
        Files.writeString(hosts, "a".repeat(10_000_000) + "\n");
        Path big = dir.resolve("big");
        try (var f = new java.io.RandomAccessFile(big.toFile(), "rw")) {
            f.setLength((2L << 30) + 1); // sparse: nothing of it is on the disk
        }
        for (String[] args : new String[][] {
            {"push", hosts.toString(), "n", "/etc/hostname"},
            {"send", "a".repeat(10_000_000), "n", "/etc/hostname"},
            {"encrypt", big.toString(), "-o", dir.resolve("out").toString()},
            {"hex", "--file", big.toString()},
        }) {
            ToolRun r = ToolRun.of(args);
            assertTrue(r.code() == 1 || r.code() == 2, r.firstError());
            assertTrue(r.err().length() < 400, "shortened: " + r.err().length() + " characters");
            assertTrue(r.firstError().startsWith("kqtool: "), r.firstError());
            if (args[0].equals("encrypt") || args[0].equals("hex")) {
                assertEquals("kqtool: " + big + " is larger than 2 GiB, the most kqtool takes in", r.firstError());
            }
        }
        assertFalse(Files.exists(dir.resolve("out")));
    }

    /** Every host text is judged before anything is sent or read: nothing listens, so only a judged text is quick. */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "127.0.0.256        |        | not an IPv4 address: 127.0.0.256 (256 is over 255)",
        "1.2.3              |        | not an IPv4 address: 1.2.3 (four numbers 0 to 255 with dots)",
        "1.2.3.4.5          |        | not an IPv4 address: 1.2.3.4.5 (four numbers 0 to 255 with dots)",
        "010.0.0.1          |        | not an IPv4 address: 010.0.0.1 (010: no leading zeros)",
        "::1                |        | ::1 is an IPv6 address: add --ipv6",
        "127.0.0.1          | --ipv6 | 127.0.0.1 is an IPv4 address: leave out --ipv6",
        "1::2::3            | --ipv6 | not an IPv6 address: 1::2::3",
        "fe80::1%nosuchif9  | --ipv6 | not an IPv6 address: fe80::1%nosuchif9 (no network interface nosuchif9)",
        "::g                | --ipv6 | not an IPv6 address: ::g",
        "host_name          |        | not an address or host name: host_name",
        "bad-.example       |        | not an address or host name: bad-.example",
        "''                 |        | no host given",
    })
    void badHostTextsAreUsageMistakes(String host, String option, String message) throws Exception {
        Path target = dir.resolve("copy.bin");
        Files.writeString(target, "old");
        for (String command : new String[] {"send", "recv"}) {
            String[] args = option == null ? new String[] {command, host, "n", target.toString()}
                    : new String[] {command, option, host, "n", target.toString()};
            long start = System.nanoTime();
            ToolRun r = ToolRun.of(args);
            assertEquals(2, r.code(), r.err());
            assertEquals("kqtool: " + message, r.firstError().replaceAll(" \\(STFTP only\\)$", ""));
            assertEquals(1, r.err().lines().count(), r.err());
            assertTrue(System.nanoTime() - start < 3_000_000_000L, "judged, not tried");
        }
        assertEquals("old", Files.readString(target));
        try (var files = Files.list(dir)) {
            assertEquals(1, files.count(), "no temporary file left");
        }
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "127.0.1.1\\n127.0.0.256           |        | HOSTS line 2: not an IPv4 address: 127.0.0.256",
        "# a\\n127.0.1.1\\n\\n127.0.1.1 # b |        | HOSTS line 4: 127.0.1.1 is listed twice (first on line 2)",
        "ctl-1\\nCTL-1                     |        | HOSTS line 2: CTL-1 is listed twice",
        "127.0.1.1 127.0.1.2               |        | HOSTS line 1: one controller a line",
        "# nothing\\n\\n                   |        | no controllers in HOSTS",
        "::1                               |        | HOSTS line 1: ::1 is an IPv6 address",
        "::1\\n127.0.0.1                   | --ipv6 | HOSTS line 2: 127.0.0.1 is an IPv4 address",
        "::1\\n0::1\\n[::1]              | --ipv6 | HOSTS line 2: 0::1 is listed twice (first on line 1 as ::1)",
        "[::1]\\n# b\\n0:0:0:0:0:0:0:1   | --ipv6 | HOSTS line 3: 0:0:0:0:0:0:0:1 is listed twice (first on line 1 as [::1])",
        "fe80::1%1\\nFE80::1%01         | --ipv6 | HOSTS line 2: FE80::1%01 is listed twice (first on line 1 as fe80::1%1)",
    })
    void everyLineOfAHostsFileIsCheckedFirst(String lines, String option, String message) throws Exception {
        Path hosts = dir.resolve("HOSTS");
        Files.writeString(hosts, lines.replace("\\n", "\n"));
        for (String command : new String[] {"push", "pull"}) {
            String[] args = option == null ? new String[] {command, "HOSTS", "n", "/etc/hostname"}
                    : new String[] {command, option, "HOSTS", "n", "/etc/hostname"};
            args[args.length - 3] = hosts.toString();
            ToolRun r = ToolRun.of(args);
            assertEquals(2, r.code(), r.err());
            assertTrue(r.firstError().startsWith("kqtool: " + message.replace("HOSTS", hosts.toString())), r.err());
        }
    }

    /** Copies stored where another user may read or replace them: said once, on standard error (nothing listens here). */
    @Test
    void pullWarnsOnceOfADirectoryOthersMayWrite() throws Exception {
        Path hosts = dir.resolve("hosts");
        Files.writeString(hosts, "127.0.0.3\n127.0.0.4\n");
        Path own = Files.createDirectory(dir.resolve("own"));
        Path open = Files.createDirectory(dir.resolve("open"));
        Files.setAttribute(open, "unix:mode", 01777);
        boolean root = Integer.valueOf(0).equals(Files.getAttribute(dir, "unix:uid"));
        Path others = Files.createDirectory(dir.resolve("others"));
        if (root) Files.setAttribute(others, "unix:uid", 4242);
        for (Path target : root ? new Path[] {own, open, others} : new Path[] {own, open}) {
            ToolRun r = ToolRun.of("pull", hosts.toString(), "cfg.bin", target.toString());
            assertEquals(1, r.code(), r.err());
            long warnings = r.err().lines().filter(l -> l.startsWith("kqtool: warning: " + target + ": ")).count();
            assertEquals(target == own ? 0 : 1, warnings, r.err());
            if (target == others) assertTrue(r.err().contains("belongs to another user (uid 4242)"), r.err());
        }
    }

    /** fd00::1%1 and fd00::1:1 are two controllers, but their copies would be one file. */
    @Test
    void pullNamesNeverCollide() throws Exception {
        List<Fleet.Entry> hosts = List.of(new Fleet.Entry(1, "fd00::1%1", null, null),
                new Fleet.Entry(3, "fd00::1:1", null, null), new Fleet.Entry(4, "ctl-7", null, null));
        var names = PullCommand.localNames("HOSTS", hosts, "cfg.bin");
        assertEquals("fd00__1_1_cfg.bin", names.get(hosts.get(0)));
        assertEquals("fd00__1_1-line3_cfg.bin", names.get(hosts.get(1)));
        assertEquals("ctl-7_cfg.bin", names.get(hosts.get(2)));
    }

    /**
     * A secret given on the command line, which the process list shows every user: one line on
     * standard error when the command runs (not only in its help); none where it came off the line.
     */
    @Test
    void aSecretOnTheCommandLineIsWarnedOfWhenRun() throws Exception {
        String hex = "000102030405060708090A0B0C0D0E0F";
        Path keyFile = Files.writeString(dir.resolve("aes.key"), hex + "\n");
        Path container = Files.write(dir.resolve("c.kqc"), ToolRun.of("encrypt", "--key-file", keyFile.toString(),
                "/etc/hostname").stdout());
        String key = ToolRun.piped("pw\n".getBytes(), "key", "create", "--password-stdin").out().strip();
        String keyOff = "kqtool: warning: --key on the command line is visible to other users (process list); --key-file"
                + " keeps it off";
        String[][] cases = {
            {"encrypt --key " + hex + " /etc/hostname", "0", keyOff},
            {"decrypt --key " + hex + " " + container, "0", keyOff},
            {"simulate --key zz " + dir.resolve("sim"), "2", keyOff},
            {"key create pw", "0", "kqtool: warning: PASSWORD on the command line is visible to other users (process list);"
                + " --password-stdin keeps it off"},
            {"key check " + key, "0", "kqtool: warning: KEY on the command line is visible to other users (process list);"
                + " KEY - keeps it off"},
            {"key modify " + key + " --encryption", "0", null},
            {"key encryption " + key, "0", null},
            {"encrypt --key-file " + keyFile + " /etc/hostname", "0", ""},
            {"key create --password-stdin", "0", ""},
            {"key check -", "0", ""},
        };
        for (String[] c : cases) {
            ToolRun r = ToolRun.piped((key + "\n").getBytes(), c[0].split(" "));
            assertEquals(Integer.parseInt(c[1]), r.code(), c[0] + ": " + r.err());
            List<String> warnings = r.err().lines().filter(l -> l.startsWith("kqtool: warning: ")).toList();
            if (c[2] != null && c[2].isEmpty()) {
                assertEquals(List.of(), warnings, c[0]);
            } else {
                assertEquals(1, warnings.size(), c[0] + ": " + r.err());
                if (c[2] != null) assertEquals(c[2], warnings.get(0), c[0]);
                assertTrue(warnings.get(0).contains(" on the command line is visible to other users"), c[0]);
            }
        }
    }

    @Test
    void passwordsComeFromStandardInputOrAPromptNotOnlyTheCommandLine() {
        ToolRun given = ToolRun.of("key", "create", "pass word");
        ToolRun piped = ToolRun.piped("pass word\n".getBytes(), "key", "create", "--password-stdin");
        assertEquals(0, piped.code(), piped.err());
        assertEquals(given.out(), piped.out());
        ToolRun crlf = ToolRun.piped("pass word\r\nsecond line".getBytes(), "key", "create", "--password-stdin");
        assertEquals(given.out(), crlf.out());

        KeyCommand.Prompt old = KeyCommand.prompt;
        try {
            KeyCommand.prompt = text -> "pass word".toCharArray();
            assertEquals(given.out(), ToolRun.of("key", "create").out());
            String[] answers = {"pass word", "pass wort"};
            int[] n = {0};
            KeyCommand.prompt = text -> answers[n[0]++].toCharArray();
            ToolRun differ = ToolRun.of("key", "create");
            assertEquals(1, differ.code());
            assertEquals("kqtool: the passwords differ", differ.firstError());
        } finally {
            KeyCommand.prompt = old;
        }
    }

    @Test
    void bashCompletionKnowsTheCommands() {
        ToolRun r = ToolRun.of("completion", "bash");
        assertEquals(0, r.code(), r.err());
        assertTrue(r.out().startsWith("#!/usr/bin/env bash"), r.out());
        for (String c : COMMANDS.split("[ |]")) assertTrue(r.out().contains(c), c);
        assertTrue(r.out().contains("complete -F"), "registers a completion function");
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {"trim|2001:0DB8:0000:0000:0000:0000:0000:0001|2001:db8::1", "trim|10.000.0.1|", "hex|hi|6869"})
    void smallConversions(String command, String arg, String expected) {
        ToolRun r = ToolRun.of(command, arg);
        if (expected == null) {
            assertEquals(1, r.code());
        } else {
            assertEquals(0, r.code(), r.err());
            assertEquals(expected, r.out().strip());
        }
    }
}
