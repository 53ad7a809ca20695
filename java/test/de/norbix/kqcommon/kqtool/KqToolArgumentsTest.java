package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.PrintWriter;
import java.io.StringWriter;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** kqtool's command line: help, usage errors, one-line failures. */
class KqToolArgumentsTest {
    record Run(int code, String out, String err) {}

    static Run run(String... args) {
        StringWriter out = new StringWriter();
        StringWriter err = new StringWriter();
        int code = KqTool.execute(args, new PrintWriter(out), new PrintWriter(err));
        return new Run(code, out.toString(), err.toString());
    }

    @ParameterizedTest
    @ValueSource(strings = {"", "send", "recv", "key", "key create", "key check", "key modify", "key encryption",
                            "encrypt", "decrypt", "hash", "cid", "hex", "unhex", "trim", "simulate"})
    void everyCommandExplainsItselfWithExamples(String command) {
        String[] args = (command.isEmpty() ? "--help" : command + " --help").split(" ");
        Run r = run(args);
        assertEquals(0, r.code(), r.err());
        assertTrue(r.out().startsWith("Usage: kqtool"), r.out());
        assertTrue(r.out().contains("Example"), r.out());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "bogus                                       | 2 | Unmatched argument",
        "send 127.0.0.1 name                         | 2 | Missing required parameter",
        "send --udp --encrypt 127.0.0.1 n /etc/hosts | 2 | --udp cannot be combined",
        "send 127.0.0.1 name /nonexistent/file       | 1 | no such file: /nonexistent/file",
        "recv 127.0.0.1 name /nonexistent/dir/file   | 1 | no such directory: /nonexistent/dir",
        "unhex 4g                                    | 1 | HEX is not hexadecimal text: 4g",
        "unhex abc                                   | 1 | HEX must have an even number of characters",
        "trim 256.1.1.1                              | 1 | IPv4 addr is invalid.",
        "trim 1::2::3                                | 1 | IPv6 addr is invalid.",
        "key modify 00                               | 2 | Error: Missing required argument",
        "hex                                         | 1 | give either TEXT or --file",
        "simulate /tmp/x --address cafe              | 1 | --address: not a numeric address: cafe",
    })
    void mistakesGiveOneLineAndAnExitCode(String command, int code, String message) {
        Run r = run(command.split(" +"));
        assertEquals(code, r.code(), r.err());
        String first = r.err().lines().findFirst().orElse("");
        assertTrue(first.startsWith("kqtool: "), r.err());
        assertTrue(r.err().contains(message), r.err());
        assertFalse(r.err().contains("\tat "), "no stack trace: " + r.err());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {"trim|2001:0DB8:0000:0000:0000:0000:0000:0001|2001:db8::1", "trim|10.000.0.1|", "hex|hi|6869"})
    void smallConversions(String command, String arg, String expected) {
        Run r = run(command, arg);
        if (expected == null) {
            assertEquals(1, r.code());
        } else {
            assertEquals(0, r.code(), r.err());
            assertEquals(expected, r.out().strip());
        }
    }
}
