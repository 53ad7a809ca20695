package de.norbix.kqcommon.kqtool;

import java.io.PrintWriter;
import java.util.Locale;
import java.util.concurrent.Callable;

/**
 * Runs a long native call with an elapsed-time indicator on standard error. A native call cannot
 * report its own progress, so the indicator only shows that it is still running; it appears only
 * when standard error is a terminal (the launcher sets kqtool.progress then).
 */
final class Progress {
    private Progress() {}

    static boolean enabled() {
        return Boolean.getBoolean("kqtool.progress");
    }

    static <T> T run(String what, PrintWriter err, Callable<T> call) throws Exception {
        if (!enabled()) return call.call();
        long start = System.nanoTime();
        Thread ticker = new Thread(() -> {
            try {
                while (!Thread.currentThread().isInterrupted()) {
                    Thread.sleep(200);
                    double s = (System.nanoTime() - start) / 1e9;
                    err.printf(Locale.ROOT, "\r%s ... %.1f s", Terminal.safe(what), s);
                    err.flush();
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "kqtool-progress");
        ticker.setDaemon(true);
        ticker.start();
        Thread hook = endLineOnExit(err, ticker);
        try {
            return call.call();
        } finally {
            ticker.interrupt();
            ticker.join(1000);
            keepLine(hook);
            err.print("\r\033[K");
            err.flush();
        }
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

    static void keepLine(Thread hook) {
        try {
            Runtime.getRuntime().removeShutdownHook(hook);
        } catch (IllegalStateException e) {
            // the VM is exiting: the hook runs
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
