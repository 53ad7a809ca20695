package de.norbix.kqcommon.kqtool;

import java.io.PrintWriter;
import java.util.Locale;
import java.util.concurrent.Callable;

/**
 * Runs a transfer with a live line on standard error: the bytes moved and the rate, and for a
 * send (whose size is known) the share done and an estimate of the time left. It appears only
 * when standard error is a terminal (the launcher sets kqtool.progress then).
 */
final class Progress {
    private Progress() {}

    /** How far the transfer on this thread has come, as its control reports it. */
    static final class Meter {
        volatile long done;
        volatile long total = -1;

        void update(long done, long total) {
            this.done = done;
            this.total = total;
        }
    }

    private static final ThreadLocal<Meter> METER = new ThreadLocal<>();

    /** The meter of the live line this thread shows, for the transfer it runs; null without one. */
    static Meter meter() {
        return METER.get();
    }

    static boolean enabled() {
        return Boolean.getBoolean("kqtool.progress");
    }

    static <T> T run(String what, PrintWriter err, Callable<T> call) throws Exception {
        if (!enabled()) return call.call();
        long start = System.nanoTime();
        Meter meter = new Meter();
        Thread ticker = new Thread(() -> {
            try {
                while (!Thread.currentThread().isInterrupted()) {
                    Thread.sleep(200);
                    err.print("\r" + Terminal.safe(what) + " ... " + line(meter, System.nanoTime() - start) + "\033[K");
                    err.flush();
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "kqtool-progress");
        ticker.setDaemon(true);
        ticker.start();
        Thread hook = endLineOnExit(err, ticker);
        METER.set(meter);
        try {
            return call.call();
        } finally {
            METER.remove();
            ticker.interrupt();
            ticker.join(1000);
            // While the VM exits (Ctrl-C) the hook ends the line: a clear after it would undo that.
            if (keepLine(hook)) {
                err.print("\r\033[K");
                err.flush();
            }
        }
    }

    /** "120832 bytes, 1.21 MB/s, 0.1 s"; a send: "45% of 270000 bytes, 1.21 MB/s, 0.1 s, about 0.1 s left". */
    static String line(Meter m, long nanos) {
        long done = m.done;
        long total = m.total;
        double s = nanos / 1e9;
        double rate = s > 0 ? done / s : 0;
        String r = rate >= 1e6 ? String.format(Locale.ROOT, "%.2f MB/s", rate / 1e6)
                : String.format(Locale.ROOT, "%.2f kB/s", rate / 1e3);
        if (total <= 0) return String.format(Locale.ROOT, "%d bytes, %s, %.1f s", done, r, s);
        String left = rate > 0 ? String.format(Locale.ROOT, ", about %.1f s left", (total - done) / rate) : "";
        return String.format(Locale.ROOT, "%d%% of %d bytes, %s, %.1f s%s", done * 100 / total, total, r, s, left);
    }

    /**
     * While a live line shows, an exit (Ctrl-C) stops its ticker and ends it with a line break, so
     * that what the shell prints next starts on a line of its own. Returns the hook for {@link #keepLine}.
     */
    static Thread endLineOnExit(PrintWriter err, Thread ticker) {
        Thread hook = new Thread(() -> {
            ticker.interrupt();
            try {
                ticker.join(500);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            err.println();
            err.flush();
        }, "kqtool-end-line");
        Runtime.getRuntime().addShutdownHook(hook);
        return hook;
    }

    /** Removes the hook; false when the VM is exiting, and the hook runs. */
    static boolean keepLine(Thread hook) {
        try {
            Runtime.getRuntime().removeShutdownHook(hook);
            return true;
        } catch (IllegalStateException e) {
            return false;
        }
    }

    /** "1048576 bytes in 0.412 s (2.54 MB/s)" */
    static String summary(long bytes, long nanos) {
        double s = nanos / 1e9;
        double rate = s > 0 ? bytes / s : 0;
        // Small files are common: below 1 MB/s give kB/s, so the figure does not read 0.00.
        return rate >= 1e6
                ? String.format(Locale.ROOT, "%d bytes in %.3f s (%.2f MB/s)", bytes, s, rate / 1e6)
                : String.format(Locale.ROOT, "%d bytes in %.3f s (%.2f kB/s)", bytes, s, rate / 1e3);
    }
}
