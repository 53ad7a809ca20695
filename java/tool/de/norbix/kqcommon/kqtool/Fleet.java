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

    /** What an attempt that did not fail came to. */
    static final class Done {
        /** OK; UNCHANGED (push --if-changed, backup); SAME or DIFFERS (status); CHANGED or NEW (backup); push --rollback's. */
        Outcome outcome = Outcome.OK;
        /** Where a read was stored, for keep to commit or drop (pull, backup). */
        LocalFiles.Replacement copy;
        /** A read: the line shows the SHA-256. */
        boolean read;
        long bytes;
        String sha256;
        /** Whether the controller's copy was written (push). */
        Boolean changed;
        /** What follows the outcome in the result line (status: how the copies differ). */
        String note;
        /** For an outcome that is a failure (push --rollback's), the kind of what failed, as {@link Failures} names it. */
        String kind;
    }

    /** What became of one controller. */
    static final class Result {
        final Entry host;
        String address;
        Done done;
        String message;
        boolean refused;
        /** Why the last attempt failed, as {@link Failures} names it. */
        String kind;
        double seconds;
        int attempts;
        /** Whether an attempt wrote the controller's copy, whatever came after (see {@link #wrote}). */
        volatile boolean written;

        Result(Entry host) {
            this.host = host;
        }

        Outcome outcome() {
            return done == null ? Outcome.FAILED : done.outcome;
        }

        boolean failed() {
            return outcome().failure;
        }

        /** The kind of the failure (null where the controller did not fail). */
        String kind() {
            if (!failed()) return null;
            String k = done != null ? done.kind : kind;
            return k != null ? k : Failures.UNKNOWN;
        }

        /** The failure or the note: what the result line says after the outcome. */
        String message() {
            return done != null ? done.note : message;
        }
    }

    /**
     * What a command adds to the run's end: words for the summary line, fields for the JSON report,
     * and how many controllers vanished (backup --prune) for the counts.
     */
    record Epilogue(String summary, String json, int vanished) {}

    /** A finished run, for the files written after it (--report, --failed-hosts). */
    record Ran(String verb, String name, String transport, String commandLine, java.time.Instant started,
            double seconds, Map<Outcome, Integer> counts, List<Result> results, String summary) {}

    /**
     * How many controllers came to each outcome that occurred, worst first; backup's controllers
     * no longer listed (vanished) among them.
     */
    static Map<Outcome, Integer> counts(List<Result> results, Epilogue end) {
        Map<Outcome, Integer> counts = new java.util.EnumMap<>(Outcome.class);
        for (Result r : results) counts.merge(r.outcome(), 1, Integer::sum);
        if (end != null && end.vanished() > 0) counts.put(Outcome.VANISHED, end.vanished());
        return counts;
    }

    /** The work for one controller. */
    interface Job {
        /**
         * One attempt at the controller's numeric address (each transfer bounded by --timeout); what it
         * leaves to keep (a copy) it drops itself where it fails.
         */
        Done attempt(Entry host, String address) throws Exception;

        /** Keeps what a successful attempt gave (on the fleet's thread): writes a file, compares. */
        default Done keep(Entry host, Done done) throws Exception {
            return done;
        }

        /** After every controller's result, before the summary (backup commits here). */
        default Epilogue finish(List<Result> results, java.time.Instant started) throws Exception {
            return null;
        }

        /** Whether the JSON report says of every controller whether it was rolled back. */
        default boolean rollsBack() {
            return false;
        }
    }

    /** The controller whose attempt runs on this thread. */
    private static final ThreadLocal<Result> CURRENT = new ThreadLocal<>();

    private Fleet() {}

    /**
     * Marks the controller of the attempt on this thread as written: its JSON record says
     * "changed": true even where a later step (a read-back, another attempt) failed.
     */
    static void wrote() {
        Result r = CURRENT.get();
        if (r != null) r.written = true;
    }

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
                throw ToolFailure.usage(source + " line " + number + ": one controller a line: " + Terminal.excerpt(line));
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
                unresolved = ToolFailure.of(Failures.UNRESOLVED, e.getMessage());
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
            Job job, PrintWriter out, PrintWriter err) throws Exception {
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
        final AtomicInteger differ = new AtomicInteger();
        final AtomicInteger unchanged = new AtomicInteger();
        final AtomicInteger running = new AtomicInteger();
        final long start = System.nanoTime();
        final java.time.Instant started = java.time.Instant.now();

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

        int execute() throws Exception {
            ExecutorService pool = Executors.newFixedThreadPool(Math.min(options.parallel, hosts.size()),
                    daemons("kqtool-fleet"));
            List<Future<Result>> futures = new ArrayList<>();
            Thread ticker = live ? startTicker() : null;
            Thread hook = live ? Progress.endLineOnExit(err, ticker) : null;
            try {
                for (Entry e : hosts) futures.add(pool.submit(() -> one(e)));
                List<Result> results = new ArrayList<>();
                for (Future<Result> f : futures) {
                    try {
                        results.add(f.get());
                    } catch (ExecutionException e) {
                        if (e.getCause() instanceof Error) throw (Error) e.getCause();
                        throw new IllegalStateException(e.getCause());
                    }
                }
                if (ticker != null) stopTicker(ticker);
                Epilogue end = job.finish(results, started);
                double seconds = (System.nanoTime() - start) / 1e9;
                String summary = summary(results, seconds) + (end == null ? "" : end.summary());
                if (options.json) {
                    out.println(json(results, seconds, end));
                    // On a terminal the person watching still gets the summary.
                    if (live) err.println(Terminal.safe(summary));
                } else {
                    out.println(Terminal.safe(summary));
                }
                out.flush();
                err.flush();
                options.written(new Ran(verb, name, transfer.describe(), options.commandLine(), started, seconds,
                        counts(results, end), results, summary));
                // status: a copy that could not be read says less than one that differs.
                if (verb.equals("status") && failed.get() > 0) return ToolFailure.NOT_READ;
                return failed.get() == 0 && differ.get() == 0 ? 0 : ToolFailure.FAILED;
            } finally {
                if (ticker != null) stopTicker(ticker);
                if (hook != null) Progress.keepLine(hook);
                pool.shutdownNow();
            }
        }

        private Result one(Entry e) {
            running.incrementAndGet();
            Result r = new Result(e);
            CURRENT.set(r);
            long t0 = System.nanoTime();
            try {
                Hosts.Host h = e.resolved();
                r.address = h.address();
                for (int attempt = 1; attempt <= options.retries + 1; attempt++) {
                    r.attempts = attempt;
                    Done got;
                    try {
                        got = job.attempt(e, h.address());
                    } catch (Exception | OutOfMemoryError x) {
                        r.message = transfer.reason(x);
                        r.refused = Failures.refused(x);
                        r.kind = Failures.name(x, Failures.UNKNOWN);
                        // An answer of the controller (no such file, disk full) comes again: only a
                        // time-out or a connection failure is worth another attempt.
                        if (!Failures.retryable(x)) break;
                        if (attempt <= options.retries) pause();
                        continue;
                    }
                    // Keeping the result (writing the file) failing is no reason to ask the controller again.
                    try {
                        r.done = job.keep(e, got);
                    } finally {
                        // A copy keep did not commit goes, with its temporary file.
                        if (got.copy != null) got.copy.close();
                    }
                    r.message = null;
                    r.refused = false;
                    r.kind = null;
                    break;
                }
            } catch (InterruptedException x) {
                Thread.currentThread().interrupt();
                r.message = "interrupted";
                r.kind = Failures.name(x, Failures.UNKNOWN);
            } catch (Exception | OutOfMemoryError x) {
                // Past the attempts: resolving the name, or keeping what was read (kqtool's own side).
                r.message = ToolFailure.describe(x);
                r.kind = Failures.name(x, Failures.LOCAL);
            } finally {
                CURRENT.remove();
            }
            r.seconds = (System.nanoTime() - t0) / 1e9;
            running.decrementAndGet();
            Outcome o = r.outcome();
            if (o.failure) {
                failed.incrementAndGet();
            } else if (o == Outcome.DIFFERS) {
                differ.incrementAndGet();
            } else {
                if (o == Outcome.UNCHANGED) unchanged.incrementAndGet();
                done.incrementAndGet();
            }
            if (!options.json) print(Terminal.safe(line(r)));
            return r;
        }

        private void pause() throws InterruptedException {
            Thread.sleep((long) (options.retryWait * 1000));
        }

        private String line(Result r) {
            String host = r.address == null || r.address.equals(r.host.text()) ? r.host.text()
                    : r.host.text() + " (" + r.address + ")";
            String tries = r.attempts > 1 ? " after " + r.attempts + " attempts" : "";
            Done d = r.done;
            if (d == null) return host + ": FAILED" + tries + ": " + r.message;
            String line = host + ": " + d.outcome.label + tries;
            if (d.note != null) return line + ": " + d.note;
            line += ", " + Progress.summary(d.bytes, (long) (r.seconds * 1e9));
            return d.read ? line + ", SHA-256 " + d.sha256 : line;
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
            err.printf(Locale.ROOT, "\r\033[K%s %s: %d done, %d failed, %d in flight of %d (%.1f s)", verb, name,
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
            StringBuilder s = new StringBuilder(String.format(Locale.ROOT, "%s %s (%s): %d of %d controllers %s",
                    verb, name, transfer.describe(), done.get(), hosts.size(), verb.equals("status") ? "the same" : "done"));
            s.append(String.format(Locale.ROOT, " in %.1f s", seconds));
            if (unchanged.get() > 0) {
                s.append(" (").append(done.get() - unchanged.get()).append(" written, ").append(unchanged.get())
                        .append(" unchanged)");
            }
            list(s, results, r -> r.outcome() == Outcome.DIFFERS, differ.get(), differ.get() == 1 ? "differs" : "differ");
            list(s, results, Result::failed, failed.get(), "failed");
            int back = count(results, Outcome.ROLLED_BACK);
            if (back > 0) s.append(" (").append(back).append(" rolled back)");
            // The worst of all, named on its own: the controller may hold a partial file.
            list(s, results, r -> r.outcome() == Outcome.ROLLBACK_FAILED, count(results, Outcome.ROLLBACK_FAILED),
                    "rollback failed");
            return s.toString();
        }

        private static int count(List<Result> results, Outcome o) {
            return (int) results.stream().filter(r -> r.outcome() == o).count();
        }

        /** "; 2 failed: a b", at most ten named. */
        private void list(StringBuilder s, List<Result> results, java.util.function.Predicate<Result> which, int count,
                String word) {
            if (count == 0) return;
            s.append("; ").append(count).append(' ').append(word).append(':');
            int listed = 0;
            for (Result r : results) {
                if (!which.test(r)) continue;
                if (listed++ == 10) {
                    s.append(" and ").append(count - 10).append(" more");
                    break;
                }
                s.append(' ').append(r.host.text());
            }
        }

        private String json(List<Result> results, double seconds, Epilogue end) {
            StringBuilder b = new StringBuilder("{");
            b.append("\"command\":").append(Json.string(verb));
            b.append(",\"name\":").append(Json.string(name));
            b.append(",\"transport\":").append(Json.string(transfer.describe()));
            b.append(",\"controllers\":").append(hosts.size());
            b.append(",\"succeeded\":").append(done.get());
            b.append(",\"unchanged\":").append(unchanged.get());
            b.append(",\"differs\":").append(differ.get());
            b.append(",\"failed\":").append(failed.get());
            if (job.rollsBack()) b.append(",\"rolledBack\":").append(count(results, Outcome.ROLLED_BACK));
            b.append(",\"outcomes\":{");
            String comma = "";
            for (Map.Entry<Outcome, Integer> c : counts(results, end).entrySet()) {
                b.append(comma).append(Json.string(c.getKey().label)).append(':').append(c.getValue());
                comma = ",";
            }
            b.append('}');
            b.append(",\"seconds\":").append(number(seconds));
            if (end != null && end.json() != null) b.append(',').append(end.json());
            b.append(",\"results\":[");
            for (int i = 0; i < results.size(); i++) {
                Result r = results.get(i);
                if (i > 0) b.append(',');
                Done d = r.done;
                b.append("\n {\"host\":").append(Json.string(r.host.text()))
                        .append(",\"address\":").append(Json.string(r.address))
                        .append(",\"outcome\":").append(Json.string(r.outcome().label))
                        .append(",\"message\":").append(Json.string(r.message()));
                if (r.failed()) b.append(",\"kind\":").append(Json.string(r.kind()));
                if (d == null) b.append(",\"refused\":").append(r.refused);
                Boolean changed = d != null && d.changed != null ? d.changed : r.written ? Boolean.TRUE : null;
                if (changed != null) b.append(",\"changed\":").append(changed);
                if (job.rollsBack()) b.append(",\"rolledBack\":").append(r.outcome() == Outcome.ROLLED_BACK);
                b.append(",\"bytes\":").append(d == null ? 0 : d.bytes)
                        .append(",\"sha256\":").append(Json.string(d == null ? null : d.sha256))
                        .append(",\"seconds\":").append(number(r.seconds))
                        .append(",\"attempts\":").append(r.attempts).append('}');
            }
            return b.append("\n]}").toString();
        }
    }

    /** SHA-256 in lower-case hexadecimal, as sha256sum prints it. */
    static String sha256(byte[] data) {
        java.security.MessageDigest d = Incoming.newSha256();
        d.update(data);
        return Incoming.hex(d);
    }

    /** A successful attempt's record: the bytes moved and their SHA-256; {@code read}: a read, whose line shows it. */
    static Done done(long bytes, String sha256, boolean read) {
        Done d = new Done();
        d.bytes = bytes;
        d.sha256 = sha256;
        d.read = read;
        return d;
    }

    /** A read's record, from what arrived. */
    static Done done(Incoming read) {
        return done(read.bytes(), read.sha256(), true);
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
