package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.tools.KQControllerTools;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.io.Writer;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** kqtool simulate: its ready line, a log line per finished transfer, many addresses, one service alone. */
class KqToolSimulateTest {
    @TempDir Path dir;

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    /** Standard output of a run on a thread of this VM, to wait on: a line written, or the run's end. */
    static final class Log extends Writer {
        private final StringBuilder text = new StringBuilder();
        private boolean ended;

        @Override
        public void write(char[] c, int off, int len) {
            synchronized (text) {
                text.append(c, off, len);
                text.notifyAll();
            }
        }

        @Override
        public void flush() {}

        @Override
        public void close() {}

        void end() {
            synchronized (text) {
                ended = true;
                text.notifyAll();
            }
        }

        /** Waits until {@code count} whole lines are written, the run ended, or 10 s passed. */
        void awaitLines(long count) throws InterruptedException {
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
            synchronized (text) {
                while (!ended && text.chars().filter(ch -> ch == '\n').count() < count) {
                    long left = end - System.nanoTime();
                    if (left <= 0) return;
                    TimeUnit.NANOSECONDS.timedWait(text, left);
                }
            }
        }

        @Override
        public String toString() {
            synchronized (text) {
                return text.toString();
            }
        }
    }

    /** kqtool simulate running on a thread of this VM until {@link #close()}. */
    static final class Running implements AutoCloseable {
        final Log out = new Log();
        final StringWriter err = new StringWriter();
        final Thread thread;
        volatile int code = -1;

        Running(String... args) throws InterruptedException {
            thread = new Thread(() -> {
                code = KqTool.execute(args, new PrintWriter(out), new PrintWriter(err));
                out.end();
            });
            thread.setDaemon(true);
            thread.start();
            out.awaitLines(1);
        }

        String ready() {
            return out.toString().lines().findFirst().orElse("");
        }

        /** The log lines so far, once {@code count} of them are there (or after 10 s). */
        List<String> log(int count) throws InterruptedException {
            out.awaitLines(count + 1);
            return out.toString().lines().skip(1).collect(Collectors.toList());
        }

        @Override
        public void close() {
            thread.interrupt();
            try {
                thread.join(10_000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    @Test
    void aRangeOfAddressesPlaysOneControllerEachAndLogsEveryTransfer() throws Exception {
        String checkValue = ToolRun.of("key", "check-value").out().strip();
        try (Running sim = new Running("simulate", dir.toString(), "--address", "127.0.3.1-127.0.3.3",
                "--key-file", NativeLibrary.buildDir().resolve("library.key").toString())) {
            assertEquals("simulated controller ready: 3 controllers, 127.0.3.1 to 127.0.3.3, TFTP port 69, STFTP port"
                    + " 57007 (512-byte blocks); key check value " + checkValue + "; files in " + dir.toRealPath()
                    + "/ADDRESS", sim.ready(), sim.err.toString());
            byte[] data = "one controller of three".getBytes();
            KQControllerTools.stftpSend(false, false, true, "127.0.3.2", "a.bin", data.clone());
            assertArrayEquals(data, Files.readAllBytes(dir.resolve("127.0.3.2").resolve("a.bin")));
            assertFalse(Files.exists(dir.resolve("127.0.3.1").resolve("a.bin")));
            assertThrows(Exception.class, () -> KQControllerTools.tftpRecv("127.0.3.3", "a.bin"));
            assertArrayEquals(data, KQControllerTools.tftpRecv("127.0.3.2", "a.bin"));

            // One line a transfer, as each ends: the refused read's line may come after the next
            // read's (the client is done at the ERROR, before the simulator has logged it).
            List<String> log = sim.log(3);
            assertEquals(3, log.size(), String.join("\n", log));
            String stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ";
            String client = "127\\.0\\.0\\.1:\\d+ ";
            for (String line : List.of(
                    stamp + "STFTP " + client + "wrote a\\.bin encrypted at 127\\.0\\.3\\.2: 23 bytes, completed",
                    stamp + "TFTP " + client + "read a\\.bin at 127\\.0\\.3\\.3: 0 bytes, refused \\(no such file\\)",
                    stamp + "TFTP " + client + "read a\\.bin at 127\\.0\\.3\\.2: 23 bytes, completed")) {
                assertEquals(1, log.stream().filter(l -> l.matches(line)).count(), line + " in\n" + String.join("\n", log));
            }
        }
    }

    @Test
    void eitherServiceRunsAlone() throws Exception {
        Files.writeString(dir.resolve("x.bin"), "x");
        try (Running sim = new Running("simulate", dir.toString(), "--address", "127.0.3.5", "--no-tftp")) {
            assertTrue(sim.ready().startsWith("simulated controller ready: STFTP 127.0.3.5:57007 and [::1]:57007"),
                    sim.ready());
            assertArrayEquals("x".getBytes(), KQControllerTools.stftpRecv(false, false, false, "127.0.3.5", "x.bin"));
            // Nobody holds the TFTP port of the address.
            try (DatagramSocket s = new DatagramSocket(new InetSocketAddress(InetAddress.getByName("127.0.3.5"), 69))) {
                assertTrue(s.isBound());
            }
        }
        try (Running sim = new Running("simulate", dir.toString(), "--address", "127.0.3.6", "--no-stftp")) {
            assertTrue(sim.ready().startsWith("simulated controller ready: TFTP 127.0.3.6:69; key check value "), sim.ready());
            assertArrayEquals("x".getBytes(), KQControllerTools.tftpRecv("127.0.3.6", "x.bin"));
            Exception e = assertThrows(Exception.class,
                    () -> KQControllerTools.stftpRecv(false, false, false, "127.0.3.6", "x.bin"));
            assertEquals("connect failed", e.getMessage().strip());
        }
    }

    @Test
    void aClientsFileNameIsLoggedWithItsControlCharactersShown() throws Exception {
        try (Running sim = new Running("simulate", dir.toString(), "--address", "127.0.3.8", "--no-stftp")) {
            assertTrue(sim.ready().contains("ready"), sim.err.toString());
            assertThrows(Exception.class, () -> KQControllerTools.tftpRecv("127.0.3.8", "a\u001b]0;x\u0007\r\u009b.bin"));
            List<String> log = sim.log(1);
            assertEquals(1, log.size(), String.join("\n", log));
            assertTrue(log.get(0).contains(" read a\\x1b]0;x\\x07\\x0d\\x9b.bin: 0 bytes, refused"), log.get(0));
        }
    }

    @Test
    void aTakenPortIsOneLineNamingWhere() throws Exception {
        try (Running first = new Running("simulate", dir.toString(), "--address", "127.0.3.7")) {
            assertTrue(first.ready().contains("ready"), first.err.toString());
            ToolRun second = ToolRun.of("simulate", dir.toString(), "--address", "127.0.3.7");
            assertEquals(1, second.code());
            assertEquals("kqtool: cannot listen on 127.0.3.7 (TFTP port 69, STFTP port 57007): Address already in use",
                    second.err().strip());
        }
    }
}
