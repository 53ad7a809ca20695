package de.norbix.kqcommon.kqtool;

import java.io.PrintWriter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "backup", mixinStandardHelpOptions = true,
        description = {BackupCommand.SUMMARY,
                "Each controller's copy is REPO/HOST_NAME, named as pull names them; a run commits once, at its start"
                + " time, where any copy or any controller's state changed, and not at all otherwise."
                + " REPO/controllers.json keeps every controller's state (ok or failed, since which run, the failure,"
                + " the SHA-256 of its copy); a controller that fails keeps its last good copy. A controller no longer"
                + " in HOSTS keeps its copy unless --prune. One run at a time per REPO. The author is the one of the"
                + " git configuration, or kqtool <user@host>. The history: git -C REPO log -p",
                "REPO, its .git and .git/config must be the user's alone: a REPO that another user owns or made, or"
                + " that group or others may write (or a directory above it, but a sticky one directly above the"
                + " user's or root's), is refused before anything is sent. A new REPO is made private (0700, files"
                + " 0600). To share a history, push REPO to a remote.",
                "The exit code is 0 only when every controller gave the file."},
        footerHeading = "%nExamples:%n",
        footer = {"  kqtool backup hosts.txt config.bin ./history",
                  "  kqtool backup --diff --report backup.html hosts.txt config.bin ./history"})
final class BackupCommand implements Callable<Integer> {
    /** The line of kqtool's command list. */
    static final String SUMMARY = "Keeps the history of NAME on every controller listed in HOSTS in the git repository"
            + " REPO (made if missing): one commit per run where anything changed.";

    @Spec CommandSpec command;
    @Mixin TransferOptions transfer;
    @Mixin FleetOptions fleet;

    @Parameters(index = "2", paramLabel = "REPO", description = "The git repository of the copies (made if missing).")
    Path repo;

    @Option(names = "--diff", description = "Print the files the run's commit changed, one a line, before the summary"
            + " (git -C REPO show shows the commit itself).")
    boolean diff;

    @Option(names = "--prune", description = "Remove the copies of controllers no longer in HOSTS (their history"
            + " stays); without it they are kept, so that a run of a few controllers removes nothing.")
    boolean prune;

    @Override
    public Integer call() throws Exception {
        List<Fleet.Entry> hosts = fleet.hosts(transfer);
        Map<Fleet.Entry, String> names = PullCommand.localNames(fleet.hostsFile, hosts, fleet.remoteName);
        PrintWriter out = command.commandLine().getOut();
        try (GitRepo git = GitRepo.open(repo)) {
            // The directory checked, whatever a link on the way to it leads to later.
            repo = git.dir;
            for (String local : names.values()) LocalFiles.Replacement.check(repo.resolve(local));
            BackupState state = BackupState.read(repo);
            Map<Fleet.Entry, String> kinds = new java.util.concurrent.ConcurrentHashMap<>();
            return Fleet.run("backup", fleet.remoteName, hosts, transfer, fleet, new Fleet.Job() {
                @Override
                public Fleet.Done attempt(Fleet.Entry host, String address) throws Exception {
                    // Compared with the copy kept as it arrives, and written beside it for keep to commit.
                    try (Local before = Local.existing(repo.resolve(names.get(host)))) {
                        Fleet.Done done = PullCommand.receive(transfer, fleet.remoteName, address,
                                repo.resolve(names.get(host)), before);
                        if (done.outcome != Outcome.UNCHANGED) done.outcome = before == null ? Outcome.NEW : Outcome.CHANGED;
                        return done;
                    }
                }

                @Override
                public Fleet.Done keep(Fleet.Entry host, Fleet.Done done) throws Exception {
                    done.changed = done.outcome != Outcome.UNCHANGED;
                    // An unchanged copy is left as it is: its temporary file goes.
                    if (done.changed) done.copy.commit();
                    kinds.put(host, done.outcome.label);
                    return done;
                }

                @Override
                public Fleet.Epilogue finish(List<Fleet.Result> results, Instant started) throws Exception {
                    return commit(git, state, names, results, started, out);
                }
            }, out, command.commandLine().getErr());
        }
    }

    /** The SHA-256 of the copy a failed controller keeps; null where it has none. */
    private String kept(String copy) throws java.io.IOException {
        Path p = repo.resolve(copy);
        try (Local kept = Local.existing(p)) {
            return kept == null ? null : kept.sha256();
        }
    }

    /** git's "M\tFILE" in words: "changed FILE". */
    private static String change(String nameStatus) {
        String[] f = nameStatus.split("\t", 2);
        if (f.length < 2) return nameStatus;
        String word = f[0].startsWith("A") ? "new" : f[0].startsWith("D") ? "removed" : "changed";
        return word + " " + f[1];
    }

    /** Brings controllers.json up to date and commits the run where anything changed. */
    private Fleet.Epilogue commit(GitRepo git, BackupState state, Map<Fleet.Entry, String> names,
            List<Fleet.Result> results, Instant started, PrintWriter out) throws Exception {
        String since = started.truncatedTo(java.time.temporal.ChronoUnit.SECONDS).toString();
        Map<String, List<String>> lists = new HashMap<>();
        for (String k : List.of("changed", "new", "vanished", "failed")) lists.put(k, new ArrayList<>());
        Set<String> listed = new HashSet<>();
        for (Fleet.Result r : results) {
            String copy = names.get(r.host);
            listed.add(copy);
            BackupState.Controller was = state.controllers.get(copy);
            BackupState.Controller now;
            if (r.failed()) {
                lists.get("failed").add(r.host.text() + " (" + Terminal.safe(r.message()) + ")");
                // The first failure's message and time stand until the controller answers again.
                now = was != null && !was.ok() ? was : new BackupState.Controller(r.host.text(), "failed", since,
                        r.message(), kept(names.get(r.host)));
            } else {
                Outcome kind = r.outcome();
                if (kind != Outcome.UNCHANGED) lists.get(kind.label).add(r.host.text());
                // The copy in the tree is the controller's: a new copy alone leaves the state as it is.
                now = was != null && was.ok() ? was : new BackupState.Controller(r.host.text(), "ok", since, null, null);
            }
            state.controllers.put(copy, now);
        }
        if (prune) {
            for (String copy : new ArrayList<>(state.controllers.keySet())) {
                if (listed.contains(copy)) continue;
                lists.get("vanished").add(state.controllers.remove(copy).host());
                Files.deleteIfExists(repo.resolve(copy));
            }
        }
        Path file = repo.resolve(BackupState.FILE);
        byte[] bytes = state.bytes(fleet.remoteName);
        if (!Files.exists(file) || !Arrays.equals(Files.readAllBytes(file), bytes)) {
            LocalFiles.write(file.toString(), bytes, Streams.stdout);
        }
        List<String> files = git.stageAll();
        String counts = results.size() + " controllers, " + lists.get("changed").size() + " changed, "
                + lists.get("new").size() + " new, " + lists.get("vanished").size() + " vanished, "
                + lists.get("failed").size() + " failed";
        String id = null;
        if (!files.isEmpty()) {
            StringBuilder m = new StringBuilder("backup ").append(fleet.remoteName).append(": ").append(counts).append('\n');
            for (String k : List.of("changed", "new", "vanished", "failed")) {
                if (lists.get(k).isEmpty()) continue;
                m.append('\n').append(k).append(":\n");
                for (String h : lists.get(k)) m.append("  ").append(h).append('\n');
            }
            id = git.commit(m.toString(), started);
        }
        if (diff && !fleet.json) {
            for (String f : files) out.println(Terminal.safe(change(f)));
        }
        StringBuilder json = new StringBuilder("\"commit\":").append(Json.string(id)).append(",\"files\":[");
        for (int i = 0; i < files.size(); i++) json.append(i == 0 ? "" : ",").append(Json.string(files.get(i)));
        json.append(']');
        String summary = id == null ? "; nothing changed, no commit"
                : "; commit " + id.substring(0, 7) + " (" + files.size() + (files.size() == 1 ? " file" : " files") + "): "
                        + lists.get("changed").size() + " changed, " + lists.get("new").size() + " new, "
                        + lists.get("vanished").size() + " vanished";
        return new Fleet.Epilogue(summary, json.toString(), lists.get("vanished").size());
    }
}
