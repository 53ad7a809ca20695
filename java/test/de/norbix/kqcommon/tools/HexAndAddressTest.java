package de.norbix.kqcommon.tools;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.net.UnknownHostException;
import java.nio.charset.StandardCharsets;
import java.util.Random;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

class HexAndAddressTest {
    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.ISO_8859_1);
    }

    @Test
    void hexBothWays() {
        assertArrayEquals(new byte[] {0x0A, (byte) 0xFF}, KQControllerTools.Hex2Bytes(ascii("0aFF")));
        assertArrayEquals(ascii("0AFF"), KQControllerTools.Bytes2Hex(new byte[] {0x0A, (byte) 0xFF}));
        assertArrayEquals(new byte[0], KQControllerTools.Hex2Bytes(new byte[0]));
        assertArrayEquals(new byte[0], KQControllerTools.Bytes2Hex(new byte[0]));
        assertArrayEquals(new byte[] {0x0A, 0x0A, (byte) 0xFF}, KQControllerTools.Hex2Bytes(ascii(" A+A-1")));
    }

    @Test
    void hexAgreesWithTheJdkOnRandomBytes() {
        Random random = new Random(7);
        for (int n = 0; n < 200; n++) {
            byte[] data = new byte[n];
            random.nextBytes(data);
            StringBuilder expected = new StringBuilder();
            for (byte b : data) expected.append(String.format("%02X", b & 0xFF));
            byte[] hex = KQControllerTools.Bytes2Hex(data);
            assertEquals(expected.toString(), new String(hex, StandardCharsets.ISO_8859_1));
            assertArrayEquals(data, KQControllerTools.Hex2Bytes(hex));
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"abc", "zz", "0x", "1 ", "0g"})
    void badHexRaisesNumberFormatException(String text) {
        NumberFormatException e =
                assertThrows(NumberFormatException.class, () -> KQControllerTools.Hex2Bytes(ascii(text)));
        assertEquals("invalid hex format", e.getMessage());
    }

    @ParameterizedTest
    @CsvSource({
        "2001:0DB8:0000:0000:0000:0000:0000:0001, 2001:db8::1",
        "::1, ::1",
        "FE80:0:0:0:0:0:0:1, fe80::1",
        "::ffff:1.2.3.4, ::ffff:1.2.3.4",
    })
    void ipv6NormalForm(String in, String out) throws UnknownHostException {
        assertEquals(out, KQControllerTools.ipv6Trim(in));
    }

    @ParameterizedTest
    @CsvSource({"127.0.0.1, 127.0.0.1", "10.0.0.254, 10.0.0.254", "0.0.0.0, 0.0.0.0"})
    void ipv4NormalForm(String in, String out) throws UnknownHostException {
        assertEquals(out, KQControllerTools.ipv4Trim(in));
    }

    @ParameterizedTest
    @ValueSource(strings = {"256.1.1.1", "", "1.2.3", "host.example", "::1", "1.2.3.4%1"})
    void badIpv4(String text) {
        UnknownHostException e = assertThrows(UnknownHostException.class, () -> KQControllerTools.ipv4Trim(text));
        assertEquals("IPv4 addr is invalid.", e.getMessage());
    }

    @ParameterizedTest
    @ValueSource(strings = {"1.2.3.4", "", "1::2::3", "gggg::1", "fe80::1%eth0"})
    void badIpv6(String text) {
        UnknownHostException e = assertThrows(UnknownHostException.class, () -> KQControllerTools.ipv6Trim(text));
        assertEquals("IPv6 addr is invalid.", e.getMessage());
    }

    @Test
    void nullArgumentsGiveNull() throws Exception {
        assertNull(KQControllerTools.Hex2Bytes(null));
        assertNull(KQControllerTools.Bytes2Hex(null));
        assertNull(KQControllerTools.ipv4Trim(null));
        assertNull(KQControllerTools.ipv6Trim(null));
    }

    @Test
    void initTwiceIsHarmless() throws Exception {
        KQControllerTools.init();
        assertEquals("2001:db8::1", KQControllerTools.ipv6Trim("2001:db8:0::1"));
    }
}
