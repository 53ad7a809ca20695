package de.norbix.kqcommon.kqtool;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import de.norbix.kqcommon.sim.PacketKind;
import de.norbix.kqcommon.sim.Script;
import de.norbix.kqcommon.sim.SimulatedController;
import de.norbix.kqcommon.tools.NativeLibrary;
import java.io.ByteArrayInputStream;
import java.net.InetAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import javax.xml.parsers.DocumentBuilderFactory;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.NodeList;

/**
 * backup, push --rollback, --failed-hosts and --report against 20 simulated controllers at
 * 127.0.2.x, some of them scripted to fail, to corrupt what they store or to break off a write.
 */
class KqToolBackupTest {
    static final int FLEET = 20;
    static final String NAME = "cfg.bin";

    @TempDir static Path controllers;
    @TempDir Path local;
    static SimulatedController sim;
    static final List<InetAddress> addresses = new ArrayList<>();

    @BeforeAll
    static void startFleet() throws Exception {
        NativeLibrary.load();
        for (int i = 1; i <= FLEET; i++) addresses.add(InetAddress.getByName(host(i)));
        sim = SimulatedController.builder().directory(controllers).addresses(addresses)
                .idleTimeout(Duration.ofSeconds(20)).transcripts(false).retainTransfers(FLEET).start();
    }

    @AfterAll
    static void stopFleet() {
        if (sim != null) sim.close();
    }

    @AfterEach
    void behave() throws Exception {
        sim.clearScripts();
        for (int i = 1; i <= FLEET; i++) Files.deleteIfExists(stored(i));
    }

    static String host(int i) {
        return "127.0.2." + i;
    }

    static Path stored(int i) {
        return sim.directory(addresses.get(i - 1)).resolve(NAME);
    }

    static byte[] bytes(int n, long seed) {
        byte[] b = new byte[n];
        new Random(seed).nextBytes(b);
        return b;
    }

    Path hosts(int... skip) throws Exception {
        StringBuilder b = new StringBuilder("# the fleet\n");
        outer:
        for (int i = 1; i <= FLEET; i++) {
            for (int s : skip) if (s == i) continue outer;
            b.append(host(i)).append('\n');
        }
        Path p = local.resolve("hosts-" + skip.length + ".txt");
        Files.writeString(p, b);
        return p;
    }

    /** git's output in {@code repo}, run as kqtool runs it: no hook, monitor, pager or signing, no GIT_* but the identity. */
    static String git(Path repo, String... args) throws Exception {
        return GitRepo.run(repo, args);
    }

    static int commits(Path repo) throws Exception {
        return Integer.parseInt(git(repo, "rev-list", "--count", "HEAD").strip());
    }

    /** The files the last commit touched. */
    static List<String> touched(Path repo) throws Exception {
        return git(repo, "show", "--name-only", "--format=", "HEAD").lines().filter(l -> !l.isBlank()).toList();
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> state(Path repo, int i) throws Exception {
        Map<String, Object> json = (Map<String, Object>) MiniJson.parse(Files.readString(repo.resolve("controllers.json")));
        return (Map<String, Object>) ((Map<String, Object>) json.get("controllers")).get(PullCommand.localName(host(i), NAME));
    }

    /** Every controller serves a file of its own; its contents by controller number (1 to FLEET). */
    static byte[][] served() throws Exception {
        byte[][] content = new byte[FLEET + 1][];
        for (int i = 1; i <= FLEET; i++) {
            content[i] = bytes(700 + 13 * i, i);
            Files.write(stored(i), content[i]);
        }
        return content;
    }

    /** REPO after a first backup of the whole fleet ({@link #served}): one commit. */
    Path backedUp() throws Exception {
        Path repo = local.resolve("history");
        ToolRun first = ToolRun.of("backup", hosts().toString(), NAME, repo.toString());
        assertEquals(0, first.code(), first.out() + first.err());
        assertEquals(1, commits(repo));
        return repo;
    }

    /** REPO backed up, then a run in which controller 5's file was gone: 5 is failed, 2 commits. */
    Path failedOnFive() throws Exception {
        Path repo = backedUp();
        Files.delete(stored(5));
        assertEquals(1, ToolRun.of("backup", hosts().toString(), NAME, repo.toString()).code());
        assertEquals(2, commits(repo));
        assertEquals("failed", state(repo, 5).get("state"));
        return repo;
    }

    /** A backup's run and the count boxes of its --report page, in their order. */
    record Reported(ToolRun run, Map<String, Integer> boxes) {}

    /** A backup of {@code hosts} into {@code repo} with {@code options} and --report. */
    Reported reported(Path repo, Path hosts, String... options) throws Exception {
        Path page = local.resolve("report.html");
        List<String> args = new ArrayList<>(List.of("backup", "--report", page.toString()));
        args.addAll(List.of(options));
        args.addAll(List.of(hosts.toString(), NAME, repo.toString()));
        ToolRun run = ToolRun.of(args.toArray(new String[0]));
        return new Reported(run, boxes(Files.readString(page)));
    }

    /** The boxes are these, in this order: each box's outcome and count in turn. */
    static void assertBoxes(Map<String, Integer> boxes, Object... outcomeAndCount) {
        Map<String, Integer> expected = new java.util.LinkedHashMap<>();
        for (int i = 0; i < outcomeAndCount.length; i += 2) expected.put((String) outcomeAndCount[i], (Integer) outcomeAndCount[i + 1]);
        assertEquals(List.copyOf(expected.keySet()), List.copyOf(boxes.keySet()), "the boxes, worst first");
        assertEquals(expected, boxes);
    }

    @Test
    void theFirstBackupCommitsEveryCopyAndTheStateFileOnce() throws Exception {
        byte[][] content = served();
        Path repo = local.resolve("history");
        Reported first = reported(repo, hosts(), "-j", "8");
        assertEquals(0, first.run().code(), first.run().out() + first.run().err());
        assertBoxes(first.boxes(), "controllers", 20, "new", 20);
        assertEquals(1, commits(repo));
        assertEquals(FLEET + 1, touched(repo).size(), "every copy and the state file");
        for (int i = 1; i <= FLEET; i++) {
            assertArrayEquals(content[i], Files.readAllBytes(repo.resolve(PullCommand.localName(host(i), NAME))));
        }
        git(repo, "fsck", "--strict");
    }

    @Test
    void aRunInWhichNothingChangedMakesNoCommit() throws Exception {
        served();
        Path repo = backedUp();
        ToolRun again = ToolRun.of("backup", hosts().toString(), NAME, repo.toString());
        assertEquals(0, again.code(), again.err());
        assertEquals(1, commits(repo), "nothing changed: no commit");
        assertTrue(again.out().contains("nothing changed, no commit"), again.out());
    }

    @Test
    void aChangedCopyIsOneCommitOfThatCopyAlone() throws Exception {
        served();
        Path repo = backedUp();
        Files.write(stored(3), bytes(900, 33));
        Reported report = reported(repo, hosts(), "--diff");
        ToolRun changed = report.run();
        assertEquals(0, changed.code(), changed.err());
        // A box per outcome of backup's own, worst first.
        assertBoxes(report.boxes(), "controllers", 20, "changed", 1, "unchanged", 19);
        assertEquals(2, commits(repo));
        assertEquals(List.of(PullCommand.localName(host(3), NAME)), touched(repo));
        assertTrue(changed.out().contains("changed " + PullCommand.localName(host(3), NAME)), changed.out());
        assertTrue(git(repo, "log", "-1", "--format=%B").contains("1 changed, 0 new, 0 vanished, 0 failed"));
    }

    @Test
    void aFileGoneFromItsControllerIsAFailureThatKeepsTheLastGoodCopy() throws Exception {
        byte[][] content = served();
        Path repo = backedUp();
        Files.delete(stored(5));
        Reported failing = reported(repo, hosts(), "--json");
        assertEquals(1, failing.run().code(), failing.run().out());
        assertBoxes(failing.boxes(), "controllers", 20, "failed", 1, "unchanged", 19);
        assertEquals(2, commits(repo));
        assertEquals(List.of("controllers.json"), touched(repo), "the last good copy stays, nothing deleted");
        assertArrayEquals(content[5], Files.readAllBytes(repo.resolve(PullCommand.localName(host(5), NAME))));
        Map<String, Object> five = state(repo, 5);
        assertEquals("failed", five.get("state"));
        assertEquals("File not found", five.get("message"));
        assertEquals(Fleet.sha256(content[5]), five.get("sha256"));
        assertEquals("ok", state(repo, 6).get("state"));
    }

    @Test
    void failingAgainIsNoChangeOfState() throws Exception {
        served();
        Path repo = failedOnFive();
        String since = (String) state(repo, 5).get("since");
        assertEquals(1, ToolRun.of("backup", hosts().toString(), NAME, repo.toString()).code());
        assertEquals(2, commits(repo), "no commit");
        assertEquals(since, state(repo, 5).get("since"), "the first failure's time stays");
    }

    @Test
    void aControllerThatServesAgainAfterAFailureIsOkAgain() throws Exception {
        byte[][] content = served();
        Path repo = failedOnFive();
        Files.write(stored(5), content[5]);
        assertEquals(0, ToolRun.of("backup", hosts().toString(), NAME, repo.toString()).code());
        assertEquals(3, commits(repo), "5 is back");
        assertEquals(List.of("controllers.json"), touched(repo), "its copy never went");
        assertEquals("ok", state(repo, 5).get("state"));
    }

    @Test
    void aRunOfPartOfTheFleetRemovesNothing() throws Exception {
        served();
        Path repo = backedUp();
        ToolRun part = ToolRun.of("backup", hosts(20).toString(), NAME, repo.toString());
        assertEquals(0, part.code(), part.err());
        assertEquals(1, commits(repo), part.out());
        assertTrue(Files.exists(repo.resolve(PullCommand.localName(host(20), NAME))));
        assertEquals("ok", state(repo, 20).get("state"));
    }

    @Test
    void pruneRemovesTheCopyOfAControllerNoLongerListed() throws Exception {
        served();
        Path repo = backedUp();
        Reported pruned = reported(repo, hosts(20), "--prune");
        assertEquals(0, pruned.run().code(), pruned.run().err());
        assertBoxes(pruned.boxes(), "controllers", 19, "vanished", 1, "unchanged", 19);
        assertEquals(2, commits(repo));
        assertFalse(Files.exists(repo.resolve(PullCommand.localName(host(20), NAME))));
        assertTrue(git(repo, "log", "-1", "--format=%B").contains("vanished:\n  " + host(20)));
        git(repo, "fsck", "--strict");
    }

    @Test
    void oneRunAtATime() throws Exception {
        served();
        Path repo = backedUp();
        try (GitRepo held = GitRepo.open(repo)) {
            ToolRun refused = ToolRun.of("backup", hosts().toString(), NAME, repo.toString());
            assertEquals(1, refused.code());
            assertTrue(refused.firstError().contains(held.dir + " is in use by another kqtool backup"), refused.err());
        }
        assertEquals(1, commits(repo));
    }

    @Test
    void aStateFileThatNamesAPathOutOfTheRepositoryIsRefusedNotPruned() throws Exception {
        served();
        Path repo = backedUp();
        Path victim = local.resolve("victim.txt");
        Files.writeString(victim, "mine");
        Files.writeString(repo.resolve("controllers.json"), "{\"name\":\"cfg.bin\",\"controllers\":{\n"
                + " \"../victim.txt\":{\"host\":\"x\",\"state\":\"ok\",\"since\":null,\"message\":null,\"sha256\":null}\n}}\n");
        ToolRun tampered = ToolRun.of("backup", "--prune", hosts(20).toString(), NAME, repo.toString());
        assertEquals(1, tampered.code());
        assertTrue(tampered.firstError().contains("not a copy's name: ../victim.txt"), tampered.err());
        assertEquals("mine", Files.readString(victim));
    }

    @Test
    @SuppressWarnings("unchecked")
    void rollbackLeavesEachControllerAsItWasAndTheReportShowsIt() throws Exception {
        byte[] old = bytes(3000, 7);
        byte[] next = bytes(2500, 8);
        for (int i = 1; i <= FLEET; i++) if (i != 5) Files.write(stored(i), old);
        Path file = local.resolve("next.bin");
        Files.write(file, next);
        sim.script(addresses.get(0), Script.create().corruptStored().onlyWrite(1));
        sim.script(addresses.get(1), Script.create().on(PacketKind.ACK, 2).sendError(3).onlyWrite(1));
        sim.script(addresses.get(2), Script.create().corruptStored());
        sim.script(addresses.get(4), Script.create().corruptStored());
        sim.script(addresses.get(5), Script.create().refuse(2, "<script>alert(\"x\")</script> & \u001b[31m"));
        Path report = local.resolve("push.html");

        ToolRun r = ToolRun.of("push", "--rollback", "-j", "8", "--json", "--report", report.toString(),
                hosts().toString(), NAME, file.toString());

        assertEquals(1, r.code(), r.err());
        Map<String, Object> json = (Map<String, Object>) MiniJson.parse(r.out());
        List<Map<String, Object>> results = (List<Map<String, Object>>) (List<?>) json.get("results");
        String[] outcome = {"rolled back", "rolled back", "rollback failed", "ok", "failed", "failed"};
        // The kind of what made each push fail: the write's failure, or the copy read back.
        String[] kind = {"read_back_differs", "controller_error", "read_back_differs", null, "read_back_differs",
            "controller_error"};
        for (int i = 1; i <= FLEET; i++) {
            Map<String, Object> one = results.get(i - 1);
            String expected = i <= outcome.length ? outcome[i - 1] : "ok";
            assertEquals(expected, one.get("outcome"), one.toString());
            assertEquals(i <= kind.length ? kind[i - 1] : null, one.get("kind"), one.toString());
            assertEquals(i <= 2, one.get("rolledBack"), one.toString());
            if (i != 6) assertEquals(true, one.get("changed"), one.toString());
            byte[] now = Files.exists(stored(i)) ? Files.readAllBytes(stored(i)) : null;
            if (i <= 2) assertArrayEquals(old, now, host(i) + " restored");
            if (i == 4 || i > 6) assertArrayEquals(next, now, host(i));
        }
        assertTrue(((String) results.get(0).get("message")).startsWith("the stored copy differs: 1 of 2500 bytes;"),
                results.get(0).toString());
        assertTrue(((String) results.get(1).get("message")).contains("Disk full"), results.get(1).toString());
        assertTrue(((String) results.get(2).get("message")).endsWith("the controller may hold a partial file"));
        assertTrue(((String) results.get(4).get("message")).contains("it gave no copy to go back to (File not found)"));
        assertEquals(2.0, json.get("rolledBack"));
        assertEquals(15.0, json.get("succeeded"));
        assertEquals(5.0, json.get("failed"));

        // The page: a row per controller, failures first, the counts of the JSON, every text escaped.
        String html = Files.readString(report);
        assertFalse(html.contains("<script"), "no script, nor a controller's text as markup");
        assertFalse(html.contains("src=") || html.contains("href=") || html.contains("url("), "nothing fetched");
        Document page = DocumentBuilderFactory.newInstance().newDocumentBuilder()
                .parse(new ByteArrayInputStream(html.getBytes(StandardCharsets.UTF_8)));
        NodeList rows = ((Element) page.getElementsByTagName("tbody").item(0)).getElementsByTagName("tr");
        assertEquals(FLEET, rows.getLength());
        List<String> order = new ArrayList<>();
        for (int i = 0; i < rows.getLength(); i++) {
            order.add(((Element) rows.item(i)).getElementsByTagName("td").item(1).getTextContent());
        }
        assertEquals(List.of("rollback failed", "failed", "failed", "rolled back", "rolled back", "ok"), order.subList(0, 6));
        boolean escaped = false;
        for (int i = 0; i < rows.getLength(); i++) {
            String message = ((Element) rows.item(i)).getElementsByTagName("td").item(2).getTextContent();
            escaped |= message.contains("<script>alert(\"x\")</script> & \\x1b[31m");
        }
        assertTrue(escaped, html);
        // A box per outcome that occurred, worst first, as JSON counts them; the summary names the worst.
        Map<String, Integer> boxes = boxes(html);
        assertEquals(List.of("controllers", "rollback failed", "failed", "rolled back", "ok"), List.copyOf(boxes.keySet()));
        Map<String, Object> outcomes = (Map<String, Object>) json.get("outcomes");
        assertEquals(List.of("rollback failed", "failed", "rolled back", "ok"), List.copyOf(outcomes.keySet()));
        assertEquals(FLEET, boxes.get("controllers"));
        for (Map.Entry<String, Object> o : outcomes.entrySet()) {
            assertEquals(((Double) o.getValue()).intValue(), boxes.get(o.getKey()), o.getKey());
        }
        assertEquals(Map.of("rollback failed", 1.0, "failed", 2.0, "rolled back", 2.0, "ok", 15.0), outcomes);
        assertTrue(html.contains("(2 rolled back); 1 rollback failed: " + host(3) + "</td>"), html);
    }

    /** The count boxes of a report, in their order: outcome (or "controllers") to count. */
    static Map<String, Integer> boxes(String html) throws Exception {
        Document page = DocumentBuilderFactory.newInstance().newDocumentBuilder()
                .parse(new ByteArrayInputStream(html.getBytes(StandardCharsets.UTF_8)));
        NodeList cells = page.getElementsByTagName("td");
        Map<String, Integer> boxes = new java.util.LinkedHashMap<>();
        for (int i = 0; i < cells.getLength(); i++) {
            Element td = (Element) cells.item(i);
            String key = td.getAttribute("data-count");
            if (key.isEmpty()) continue;
            assertNotNull(td.getAttribute("class"), key);
            boxes.put(key, Integer.parseInt(td.getElementsByTagName("span").item(0).getTextContent()));
        }
        return boxes;
    }

    /**
     * A rollback's failures read as push's: a write past --timeout is "not done within N s
     * (--timeout)", a connection closed mid-write is the library's text without a block-size hint.
     */
    @Test
    @SuppressWarnings("unchecked")
    void aRollbacksFailuresAreWordedAsAPushs() throws Exception {
        byte[] old = bytes(3000, 17);
        for (int i = 1; i <= 3; i++) Files.write(stored(i), old);
        Path file = local.resolve("next.bin");
        Files.write(file, bytes(2800, 18));
        sim.script(addresses.get(0), Script.create().on(PacketKind.ACK, 2).silence().onlyWrite(1));
        sim.script(addresses.get(1), Script.create().on(PacketKind.ACK, 2).closeMidFrame(0).onlyWrite(1));
        sim.script(addresses.get(2), Script.create().on(PacketKind.ACK, 2).silence());
        Path three = local.resolve("three.txt");
        Files.writeString(three, host(1) + "\n" + host(2) + "\n" + host(3) + "\n");

        ToolRun r = ToolRun.of("push", "--rollback", "--timeout", "1", "--json", three.toString(), NAME, file.toString());

        assertEquals(1, r.code(), r.err());
        Map<String, Object> json = (Map<String, Object>) MiniJson.parse(r.out());
        List<Map<String, Object>> results = (List<Map<String, Object>>) (List<?>) json.get("results");
        String[][] expected = {
            {"rolled back", "deadline", "not done within 1 s (--timeout); its previous copy was written back and verified"},
            {"rolled back", "connection_lost", "transaction failed, aborting; its previous copy was written back and verified"},
            // Neither write went through: the controller kept its copy (the simulator stores a file whole or not at all).
            {"rolled back", "deadline", "not done within 1 s (--timeout); writing its previous copy back failed (not done"
                + " within 1 s (--timeout)), but it holds that copy (verified)"},
        };
        for (int i = 0; i < expected.length; i++) {
            Map<String, Object> one = results.get(i);
            assertEquals(expected[i][0], one.get("outcome"), one.toString());
            assertEquals(expected[i][1], one.get("kind"), one.toString());
            assertTrue(((String) one.get("message")).startsWith(expected[i][2]), one.toString());
            assertFalse(((String) one.get("message")).contains("--large-blocks"), one.toString());
        }
        for (int i = 1; i <= 3; i++) assertArrayEquals(old, Files.readAllBytes(stored(i)), host(i) + " restored");
    }

    @Test
    void failedHostsListsExactlyTheFailedForARerunAndGoesWhenNoneFail() throws Exception {
        byte[] data = bytes(1500, 3);
        Path file = local.resolve("data.bin");
        Files.write(file, data);
        sim.script(addresses.get(3), Script.create().refuse(2, "Access violation"));
        sim.script(addresses.get(9), Script.create().refuse(3, "Disk full\rok"));
        Path failed = local.resolve("failed.txt");

        ToolRun r = ToolRun.of("push", "--failed-hosts", failed.toString(), hosts().toString(), NAME, file.toString());
        assertEquals(1, r.code(), r.out());
        List<String> lines = Files.readAllLines(failed);
        assertEquals(3, lines.size(), lines.toString());
        assertTrue(lines.get(0).startsWith("#"));
        assertEquals(host(4) + "   # failed: Access violation", lines.get(1));
        assertEquals(host(10) + "   # failed: Disk full\\x0dok", lines.get(2));

        // The rerun reads the list and, all done, removes it.
        sim.clearScripts();
        ToolRun rerun = ToolRun.of("push", "--failed-hosts", failed.toString(), failed.toString(), NAME, file.toString());
        assertEquals(0, rerun.code(), rerun.out());
        assertTrue(rerun.out().contains("2 of 2 controllers done"), rerun.out());
        assertFalse(Files.exists(failed));
        assertArrayEquals(data, Files.readAllBytes(stored(10)));
    }
}
