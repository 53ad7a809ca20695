package de.norbix.kqcommon.examples;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.FailureKind;
import de.norbix.kqcommon.tools.KQControllerConfigReadException;
import de.norbix.kqcommon.tools.KQControllerConfigWriteException;
import de.norbix.kqcommon.tools.NativeLibrary;
import example.ControllerWindow;
import java.awt.Component;
import java.awt.Container;
import java.net.InetAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;
import java.util.concurrent.Callable;
import java.util.concurrent.atomic.AtomicReference;
import javax.swing.AbstractButton;
import javax.swing.JComboBox;
import javax.swing.JLabel;
import javax.swing.JProgressBar;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The Swing example's panel (no window: the tests run headless) against a slowed simulated controller. */
class ControllerWindowTest {
    @TempDir Path dir;

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    private static final byte[] FILE = new byte[100_000];

    static {
        new Random(36).nextBytes(FILE);
    }

    private SimulatedController slowController(String address) throws Exception {
        SimulatedController sim = SimulatedController.builder().directory(dir.resolve("ctl"))
                .address(InetAddress.getByName(address)).address6(null).transcripts(false).start();
        sim.script(Script.create().rate(50 << 10));  // 100 000 bytes in 2 s
        Files.write(sim.directory().resolve("cfg.bin"), FILE);
        return sim;
    }

    private static <T> T onEventThread(Callable<T> c) throws Exception {
        AtomicReference<T> result = new AtomicReference<>();
        AtomicReference<Exception> failure = new AtomicReference<>();
        SwingUtilities.invokeAndWait(() -> {
            try {
                result.set(c.call());
            } catch (Exception e) {
                failure.set(e);
            }
        });
        if (failure.get() != null) throw failure.get();
        return result.get();
    }

    private static <T extends Component> T find(Container root, Class<T> type, String name) {
        for (Component c : root.getComponents()) {
            if (type.isInstance(c) && name.equals(c.getName())) return type.cast(c);
            if (c instanceof Container) {
                T found = find((Container) c, type, name);
                if (found != null) return found;
            }
        }
        return null;
    }

    /**
     * Clicks a button and waits (at most 20 s) until the window is idle again; returns its status.
     * With {@code cancel}, clicks Cancel once the first progress shows.
     */
    private static String run(ControllerWindow w, String button, boolean cancel, boolean[] sawProgress)
            throws Exception {
        onEventThread(() -> {
            find(w, AbstractButton.class, button).doClick(0);
            return null;
        });
        long deadline = System.nanoTime() + 20_000_000_000L;
        while (System.nanoTime() < deadline) {
            // One look, on the event thread: the status, the bar, and whether it is idle again.
            String[] seen = onEventThread(() -> new String[] {find(w, JLabel.class, "status").getText(),
                    find(w, JProgressBar.class, "progress").getString(),
                    Boolean.toString(find(w, AbstractButton.class, "receive").isEnabled())});
            if (!seen[1].isEmpty() && !seen[0].startsWith("Received") && !seen[0].startsWith("Sent")) {
                sawProgress[0] = true;
            }
            if (cancel && !seen[1].isEmpty()) {
                onEventThread(() -> {
                    find(w, AbstractButton.class, "cancel").doClick(0);
                    return null;
                });
                cancel = false;
            }
            if (Boolean.parseBoolean(seen[2])) return seen[0];
            Thread.sleep(20);
        }
        throw new AssertionError("no end within 20 s");
    }

    @Test
    void aReceiveAndASendShowTheirProgressAndEnd() throws Exception {
        try (SimulatedController sim = slowController("127.0.6.1")) {
            Path local = dir.resolve("copy.bin");
            for (int transport = 0; transport < 2; transport++) {
                int index = transport;
                ControllerWindow w = onEventThread(() -> new ControllerWindow("127.0.6.1", "cfg.bin", local.toString()));
                onEventThread(() -> {
                    find(w, JComboBox.class, "transport").setSelectedIndex(index);
                    return null;
                });
                boolean[] progress = {false};
                String status = run(w, "receive", false, progress);
                assertTrue(status.matches("Received 100000 bytes in \\d+\\.\\d s"), status);
                assertTrue(progress[0], "progress shown while it ran");
                assertArrayEquals(FILE, Files.readAllBytes(local));

                progress[0] = false;
                onEventThread(() -> {
                    find(w, javax.swing.JTextField.class, "file").setText("back.bin");
                    return null;
                });
                status = run(w, "send", false, progress);
                assertTrue(status.matches("Sent 100000 bytes in \\d+\\.\\d s"), status);
                assertTrue(progress[0], "progress shown while it ran");
                assertArrayEquals(FILE, Files.readAllBytes(sim.directory().resolve("back.bin")));
            }
        }
    }

    @Test
    void cancelEndsTheTransferAndSaysSo() throws Exception {
        try (SimulatedController sim = slowController("127.0.6.2")) {
            Path local = dir.resolve("copy.bin");
            ControllerWindow w = onEventThread(() -> new ControllerWindow("127.0.6.2", "cfg.bin", local.toString()));
            String status = run(w, "receive", true, new boolean[1]);
            // The words of the kind, then the library's message (the whole file would take 2 s).
            assertTrue(status.endsWith(": transfer cancelled"), status);
            assertTrue(!Files.exists(local), "nothing written");
            assertEquals(de.norbix.kqcommon.sim.Transfer.Outcome.CLIENT_ERROR,
                    sim.awaitTransfer("cfg.bin", java.time.Duration.ofSeconds(5)).outcome(), "the ERROR of a cancel");
        }
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "CANCELLED        | -1 | transfer cancelled          | Cancelled: transfer cancelled",
        "CONTROLLER_ERROR | 2  | Access violation            | The controller refused (ERROR 2): Access violation",
        "CONTROLLER_ERROR | 0  | <html><b>x</b>              | The controller refused (ERROR 0): <html><b>x</b>",
        "NO_ANSWER        | -1 | 'transaction failed, aborting\n' | The controller stopped answering: transaction failed, aborting",
        "UNKNOWN          | -1 | connect failed              | Failed: connect failed",
    })
    void aFailureIsShownByItsKindInWords(FailureKind kind, int code, String message, String shown) {
        String text = message.replace("\\n", "\n");
        assertEquals(shown, ControllerWindow.inWords(new KQControllerConfigReadException(text, kind, code)));
        assertEquals(shown, ControllerWindow.inWords(new KQControllerConfigWriteException(text, kind, code)));
    }

    @Test
    void aControllersControlCharactersAreNotShown() {
        assertEquals("The controller refused (ERROR 0): a?b", ControllerWindow.inWords(
                new KQControllerConfigReadException("a\u001bb", FailureKind.CONTROLLER_ERROR, 0)));
    }
}
