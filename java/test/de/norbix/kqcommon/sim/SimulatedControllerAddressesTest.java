package de.norbix.kqcommon.sim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.net.InetAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** One simulated controller process playing several controllers, each at an address of its own. */
class SimulatedControllerAddressesTest {
    @TempDir Path dir;

    @ParameterizedTest
    @CsvSource({"::1, ::1, __1", "fe80::1:0:0:2, fe80::1:0:0:2, fe80__1_0_0_2",
                "2001:db8:0:0:1:0:0:1, 2001:db8::1:0:0:1, 2001_db8__1_0_0_1", "::, ::, __",
                "1:0:0:0:0:0:0:0, 1::, 1__", "127.0.0.1, 127.0.0.1, 127.0.0.1"})
    void addressesAreShownShortAndNameDirectories(String address, String shown, String directory) throws Exception {
        InetAddress a = InetAddress.getByName(address);
        assertEquals(shown, SimulatedController.addressText(a));
        assertEquals(directory, SimulatedController.directoryName(a));
    }

    @Test
    void eachAddressServesAndStoresItsOwnFiles() throws Exception {
        NativeLibrary.load();
        List<InetAddress> addresses = new ArrayList<>();
        for (int i = 1; i <= 3; i++) addresses.add(InetAddress.getByName("127.0.2." + i));
        try (SimulatedController sim = SimulatedController.builder().directory(dir).addresses(addresses)
                .tftpPort(0).stftpPort(57007).start()) {
            for (InetAddress a : addresses) {
                String host = a.getHostAddress();
                Files.writeString(sim.directory(a).resolve("who"), host);
                assertEquals(dir.toRealPath().resolve(SimulatedController.directoryName(a)), sim.directory(a));
                assertArrayEquals(host.getBytes(), KQControllerTools.stftpRecv(false, false, false, host, "who"));
                KQControllerTools.stftpSend(false, false, false, host, "back", ("to " + host).getBytes());
                assertEquals("to " + host, Files.readString(sim.directory(a).resolve("back")));
            }
            // A script for one address leaves the others alone.
            sim.script(addresses.get(1), Script.create().refuse(1, "File not found"));
            assertArrayEquals("127.0.2.1".getBytes(), KQControllerTools.stftpRecv(false, false, false, "127.0.2.1", "who"));
            Exception refused = org.junit.jupiter.api.Assertions.assertThrows(Exception.class,
                    () -> KQControllerTools.stftpRecv(false, false, false, "127.0.2.2", "who"));
            assertEquals("File not found", refused.getMessage());
            assertEquals(addresses.get(1), sim.awaitTransfers(t -> t.controller().equals(addresses.get(1)), 3,
                    java.time.Duration.ofSeconds(10)).get(2).controller());
        }
    }

    @Test
    void checkValueIsTheStartOfTheKeysEncryptionOfZero() {
        // openssl enc -aes-128-ecb -nopad -K 000102..0F of 16 zero bytes gives C6A13B37878F5B82...
        byte[] key = new byte[16];
        for (int i = 0; i < 16; i++) key[i] = (byte) i;
        assertEquals("C6A13B", SimulatedController.checkValue(key));
    }
}
