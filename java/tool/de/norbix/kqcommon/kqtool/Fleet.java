package de.norbix.kqcommon.kqtool;

import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * One transfer per controller of a list, on a pool of threads: the library's calls block their
 * thread and share nothing, so controllers run side by side.
 */
final class Fleet {
    /**
     * A controller of the list: its line in the file, its text, and the address it stands for (or
     * why a name did not resolve, reported as that controller's failure).
     */
    record Entry(int line, String text, Hosts.Host host, ToolFailure unresolved) {
        Hosts.Host resolved() throws ToolFailure {
            if (unresolved != null) throw unresolved;
            return host;
        }
    }

    /** What became of one controller. */
    static final class Result {
        final Entry host;
        String address;
        boolean ok;
        String message;
        long bytes;
        double seconds;
        int attempts;

        Result(Entry host) {
            this.host = host;
        }
    }

    /** The work for one controller. */
    interface Job {
        /** One attempt at the controller's numeric address; may run on a thread that a time-out abandons. */
        byte[] attempt(String address) throws Exception;

        /** Keeps what a successful attempt gave (on the fleet's thread); returns the bytes moved. */
        long keep(Entry host, byte[] result) throws Exception;
    }

    private Fleet() {}

    /**
     * The controllers in {@code source}: one address or name a line; # starts a comment. Names are
     * resolved here, so that one controller listed twice in any form (::1, 0::1, [::1], a name for
     * it) is refused before anything is sent.
     */
    static List<Entry> readHosts(String source, boolean ipv6) throws Exception {
        String text = new String(LocalFiles.read(source, Streams.stdin), StandardCharsets.UTF_8);
        List<Entry> hosts = new ArrayList<>();
        Map<String, Entry> seen = new HashMap<>();
        String[] lines = text.split("\r?\n", -1);
        for (int i = 0; i < lines.length; i++) {
            String line = lines[i];
            int hash = line.indexOf('#');
            if (hash >= 0) line = line.substring(0, hash);
            line = line.strip();
            if (line.isEmpty()) continue;
            int number = i + 1;
            if (line.contains(" ") || line.contains("\t")) {
                throw ToolFailure.usage(source + " line " + number + ": one controller a line: " + line);
            }
            try {
                Hosts.check(line, ipv6);
            } catch (ToolFailure e) {
                throw ToolFailure.usage(source + " line " + number + ": " + e.getMessage());
            }
            Hosts.Host host = null;
            ToolFailure unresolved = null;
            try {
                host = Hosts.resolve(line, ipv6);
            } catch (ToolFailure e) {
                unresolved = e;
            }
            Entry entry = new Entry(number, line, host, unresolved);
            String key = host == null ? line.toLowerCase(Locale.ROOT) : Hosts.identity(host.address());
            Entry first = seen.putIfAbsent(key, entry);
            if (first != null) {
                boolean sameText = first.text().equalsIgnoreCase(line);
                throw ToolFailure.usage(source + " line " + number + ": " + line + " is listed twice (first on line "
                        + first.line() + (sameText ? "" : " as " + first.text()) + ")");
            }
            hosts.add(entry);
        }
        if (hosts.isEmpty()) throw ToolFailure.usage("no controllers in " + source);
        return hosts;
    }

    /** Runs {@code job} for every host; prints results, a summary or the JSON report; returns the exit code. */
    static int run(String verb, String name, List<Entry> hosts, TransferOptions transfer, FleetOptions options,
            Job job, PrintWriter out, PrintWriter err) throws InterruptedException {
        Fleet.Run run = new Fleet.Run(verb, name, hosts, transfer, options, job, out, err);
        return run.execute();
    }

    private static final class Run {
        final String verb;
        final String name;
        final List<Entry> hosts;
        final TransferOptions transfer;
        final FleetOptions options;
        final Job job;
        final PrintWriter out;
        final PrintWriter err;
        final boolean live = Progress.enabled();
        final AtomicInteger done = new AtomicInteger();
        final AtomicInteger failed = new AtomicInteger();
        final AtomicInteger running = new AtomicInteger();
        final long start = System.nanoTime();
        ExecutorService calls;

        Run(String verb, String name, List<Entry> hosts, TransferOptions transfer, FleetOptions options, Job job,
                PrintWriter out, PrintWriter err) {
            this.verb = verb;
            this.name = name;
            this.hosts = hosts;
            this.transfer = transfer;
            this.options = options;
            this.job = job;
            this.out = out;
            this.err = err;
        }

        int execute() throws InterruptedException {
            ExecutorService pool = Executors.newFixedThreadPool(Math.min(options.parallel, hosts.size()),
                    daemons("kqtool-fleet"));
            // An attempt past its time-out goes on, abandoned, until the library's own bounds end it.
            calls = options.timeout > 0 ? Executors.newCachedThreadPool(daemons("kqtool-fleet-call")) : null;
            List<Future<Result>> futures = new ArrayList<>();
            Thread ticker = live ? startTicker() : null;
            try {
                for (Entry e : hosts) futures.add(pool.submit(() -> one(e)));
                List<Result> results = new ArrayList<>();
                for (Future<Result> f : futures) {
                    try {
                        results.add(f.get());
                    } catch (ExecutionException e) {
                        throw new IllegalStateException(e.getCause());
                    }
                }
                if (ticker != null) stopTicker(ticker);
                double seconds = (System.nanoTime() - start) / 1e9;
                if (options.json) {
                    out.println(json(results, seconds));
                } else {
                    out.println(summary(results, seconds));
                }
                out.flush();
                return failed.get() == 0 ? 0 : ToolFailure.FAILED;
            } finally {
                if (ticker != null) stopTicker(ticker);
                pool.shutdownNow();
                if (calls != null) calls.shutdownNow();
            }
        }

        private Result one(Entry e) {
            running.incrementAndGet();
            Result r = new Result(e);
            long t0 = System.nanoTime();
            try {
                Hosts.Host h = e.resolved();
                r.address = h.address();
                for (int attempt = 1; attempt <= options.retries + 1; attempt++) {
                    r.attempts = attempt;
                    byte[] got;
                    try {
                        got = attempt(h.address());
                    } catch (Exception | OutOfMemoryError x) {
                        r.message = ToolFailure.describe(x);
                        if (attempt <= options.retries) pause();
                        continue;
                    }
                    // Keeping the result (writing the file) failing is no reason to ask the controller again.
                    r.bytes = job.keep(e, got);
                    r.ok = true;
                    r.message = null;
                    break;
                }
            } catch (InterruptedException x) {
                Thread.currentThread().interrupt();
                r.message = "interrupted";
            } catch (Exception | OutOfMemoryError x) {
                r.message = ToolFailure.describe(x);
            }
            r.seconds = (System.nanoTime() - t0) / 1e9;
            running.decrementAndGet();
            (r.ok ? done : failed).incrementAndGet();
            if (!options.json) print(Terminal.safe(line(r)));
            return r;
        }

        private byte[] attempt(String address) throws Exception {
            if (calls == null) return job.attempt(address);
            Future<byte[]> f = calls.submit(() -> job.attempt(address));
            try {
                return f.get((long) (options.timeout * 1e9), TimeUnit.NANOSECONDS);
            } catch (TimeoutException x) {
                f.cancel(true);
                throw new ToolFailure("not done within " + new java.math.BigDecimal(options.timeout).stripTrailingZeros()
                        .toPlainString() + " s (--timeout)");
            } catch (ExecutionException x) {
                Throwable c = x.getCause();
                if (c instanceof Exception) throw (Exception) c;
                if (c instanceof Error) throw (Error) c;
                throw x;
            }
        }

        private void pause() throws InterruptedException {
            Thread.sleep((long) (options.retryWait * 1000));
        }

        private String line(Result r) {
            String host = r.address == null || r.address.equals(r.host.text()) ? r.host.text()
                    : r.host.text() + " (" + r.address + ")";
            String tries = r.attempts > 1 ? " after " + r.attempts + " attempts" : "";
            if (r.ok) {
                return host + ": ok" + tries + ", " + Progress.summary(r.bytes, (long) (r.seconds * 1e9));
            }
            return host + ": FAILED" + tries + ": " + r.message;
        }

        private synchronized void print(String line) {
            if (live) {
                err.print("\r\033[K");
                err.flush();
            }
            out.println(line);
            out.flush();
            if (live) status();
        }

        private synchronized void status() {
            err.printf(Locale.ROOT, "\r\033[K%s %s: %d done, %d failed, %d running of %d (%.1f s)", verb, name,
                    done.get(), failed.get(), running.get(), hosts.size(), (System.nanoTime() - start) / 1e9);
            err.flush();
        }

        private Thread startTicker() {
            Thread t = new Thread(() -> {
                try {
                    while (!Thread.currentThread().isInterrupted()) {
                        status();
                        Thread.sleep(200);
                    }
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }, "kqtool-fleet-status");
            t.setDaemon(true);
            t.start();
            return t;
        }

        private void stopTicker(Thread t) throws InterruptedException {
            t.interrupt();
            t.join(1000);
            synchronized (this) {
                err.print("\r\033[K");
                err.flush();
            }
        }

        private String summary(List<Result> results, double seconds) {
            StringBuilder s = new StringBuilder(String.format(Locale.ROOT, "%s %s (%s): %d of %d controllers done",
                    verb, name, transfer.describe(), done.get(), hosts.size()));
            s.append(String.format(Locale.ROOT, " in %.1f s", seconds));
            if (failed.get() > 0) {
                s.append("; ").append(failed.get()).append(" failed:");
                int listed = 0;
                for (Result r : results) {
                    if (r.ok) continue;
                    if (listed++ == 10) {
                        s.append(" and ").append(failed.get() - 10).append(" more");
                        break;
                    }
                    s.append(' ').append(r.host.text());
                }
            }
            return s.toString();
        }

        private String json(List<Result> results, double seconds) {
            StringBuilder b = new StringBuilder("{");
            b.append("\"command\":").append(Json.string(verb));
            b.append(",\"name\":").append(Json.string(name));
            b.append(",\"transport\":").append(Json.string(transfer.describe()));
            b.append(",\"controllers\":").append(hosts.size());
            b.append(",\"succeeded\":").append(done.get());
            b.append(",\"failed\":").append(failed.get());
            b.append(",\"seconds\":").append(number(seconds));
            b.append(",\"results\":[");
            for (int i = 0; i < results.size(); i++) {
                Result r = results.get(i);
                if (i > 0) b.append(',');
                b.append("\n {\"host\":").append(Json.string(r.host.text()))
                        .append(",\"address\":").append(Json.string(r.address))
                        .append(",\"outcome\":").append(Json.string(r.ok ? "ok" : "failed"))
                        .append(",\"message\":").append(Json.string(r.message))
                        .append(",\"bytes\":").append(r.bytes)
                        .append(",\"seconds\":").append(number(r.seconds))
                        .append(",\"attempts\":").append(r.attempts).append('}');
            }
            return b.append("\n]}").toString();
        }
    }

    static String number(double d) {
        return String.format(Locale.ROOT, "%.3f", d);
    }

    private static ThreadFactory daemons(String name) {
        return r -> {
            Thread t = new Thread(r, name);
            t.setDaemon(true);
            return t;
        };
    }
}
