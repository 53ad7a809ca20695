package de.norbix.kqcommon.sim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.net.InetAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The simulated controller's command line. */
class SimulatedControllerMainTest {
    @TempDir Path dir;

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "                                  | no directory given",
        "DIR --tftp-port                   | --tftp-port needs a value",
        "DIR --tftp-port 70000             | not a port: 70000",
        "DIR --address localhost           | not an address: localhost",
        "DIR --key 0011                    | a key is 32 hexadecimal digits",
        "DIR --key-file /nonexistent/key   | cannot read the key file",
        "DIR --key 00112233445566778899aabbccddeeff --key-file x | more than one key given",
        "DIR --bogus                       | unknown option --bogus",
        "DIR DIR                           | more than one directory given",
    })
    void badArgumentsGiveAMessageAndStatus2(String args, String message) {
        String line = args == null ? "" : args.replace("DIR", dir.toString());
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int rc = Main.run(line.isEmpty() ? new String[0] : line.split(" +"), new PrintStream(out, true),
                new PrintStream(err, true));
        String e = err.toString(StandardCharsets.UTF_8);
        assertEquals(2, rc, e);
        assertTrue(e.startsWith("simulated controller: ") && e.contains(message), e);
    }

    @Test
    void helpAndSettings() throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        assertEquals(0, Main.run(new String[] {"--help"}, new PrintStream(out, true), System.err));
        assertTrue(out.toString(StandardCharsets.UTF_8).startsWith("usage: "));
        Path keyFile = dir.resolve("k");
        Files.writeString(keyFile, "000102030405060708090A0B0C0D0E0F\n");
        SimulatedController.Builder b = Main.parse(new String[] {dir.toString(), "--tftp-port", "0", "--stftp-port",
            "0", "--key-file", keyFile.toString(), "--large-blocks", "--address6", "none"});
        try (SimulatedController sim = b.start()) {
            assertTrue(sim.tftpPort() > 0 && sim.stftpPort() > 0);
            assertEquals(-1, sim.stftpPort6());
            assertEquals(16380, sim.stftpBlockSize());
            assertArrayEquals(SimulatedController.parseKey("000102030405060708090a0b0c0d0e0f"), sim.key());
            String line = Main.describe(sim);
            assertTrue(line.contains("TFTP on 127.0.0.1:" + sim.tftpPort()), line);
            assertTrue(line.contains("16380-byte blocks, encryption key set"), line);
        }
    }

    @ParameterizedTest
    @CsvSource({"::1, ::1", "fe80::1:0:0:2, fe80::1:0:0:2", "2001:db8:0:0:1:0:0:1, 2001:db8::1:0:0:1", "::, ::",
                "1:0:0:0:0:0:0:0, 1::", "127.0.0.1, 127.0.0.1"})
    void addressesAreShownShort(String address, String shown) throws Exception {
        assertEquals(shown, Main.hostText(InetAddress.getByName(address)));
    }
}
