package de.norbix.kqcommon.sim;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Another user who may write the served directory swaps a name for a link to what they may not
 * read, just after the controller checked the name and before it opens it: it serves and stores
 * nothing through the link.
 */
class SimulatedControllerLinksTest {
    static final byte[] SECRET = "root only".getBytes(StandardCharsets.US_ASCII);

    @TempDir Path top;

    @ParameterizedTest(name = "{0} {1}, {2} swapped for a link")
    @CsvSource({
        "RRQ, x.bin,      x.bin",
        "RRQ, sub/x.bin,  sub",
        "WRQ, x.bin,      x.bin",
        "WRQ, sub/up.bin, sub",
    })
    void aLinkSwappedInIsNotFollowed(String op, String name, String swapped) throws Exception {
        Path served = Files.createDirectories(top.resolve("served/sub"));
        served = served.getParent();
        Path outside = Files.createDirectories(top.resolve("outside"));
        Files.write(outside.resolve("x.bin"), SECRET);
        Files.write(served.resolve("x.bin"), new byte[] {1});
        Files.write(served.resolve("sub/x.bin"), new byte[] {2});
        Path victim = served.resolve(swapped);
        Path target = swapped.equals("sub") ? outside : outside.resolve("x.bin");
        try (SimulatedController sim = SimulatedController.builder().directory(served).tftpPort(0).stftp(false)
                .linger(Duration.ofMillis(50)).start();
             SimulatedTftpTest.Client c = new SimulatedTftpTest.Client(sim.tftpPort())) {
            sim.store.beforeOpen = n -> swap(victim, target);
            int opcode = op.equals("RRQ") ? Packets.RRQ : Packets.WRQ;
            c.send(Packets.request(opcode, name, "octet"), c.server);
            byte[] answer = SimulatedTftpTest.Client.bytes(c.receive());
            assertEquals(Packets.ERROR, Packets.opcode(answer), Packets.describe(answer));
            assertEquals(Packets.ACCESS_VIOLATION, Packets.block(answer), Packets.describe(answer));
            Transfer t = sim.awaitTransfers(1, SimulatedTftpTest.WAIT).get(0);
            assertEquals(Transfer.Outcome.REFUSED, t.outcome(), t.transcript());
        }
        assertArrayEquals(SECRET, Files.readAllBytes(outside.resolve("x.bin")), "the file behind the link is untouched");
        try (var left = Files.list(outside)) {
            assertEquals(1, left.count(), "nothing stored beside it");
        }
        assertFalse(Files.exists(top.resolve("outside/up.bin")));
    }

    /** Replaces {@code victim} (a file or a directory) with a link to {@code target}. */
    private static void swap(Path victim, Path target) {
        try {
            Path aside = victim.resolveSibling(victim.getFileName() + ".aside");
            Files.move(victim, aside);
            Files.createSymbolicLink(victim, target);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
