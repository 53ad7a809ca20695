package de.norbix.kqcommon.kqtool;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.List;

/**
 * --failed-hosts: the controllers that failed as a HOSTS file, each line its entry as listed and a
 * comment with the failure, so that the same command given this file runs exactly those again.
 */
final class FailedHosts {
    private FailedHosts() {}

    static void write(Path file, List<Fleet.Result> results) throws Exception {
        StringBuilder b = new StringBuilder();
        int failed = 0;
        for (Fleet.Result r : results) {
            if (!r.failed()) continue;
            failed++;
            // One line whatever the controller's text holds: its control characters shown escaped.
            b.append(r.host.text()).append("   # ").append(r.outcome().label).append(": ")
                    .append(Terminal.safe(r.message())).append('\n');
        }
        if (failed == 0) {
            // A stale list must never be run again.
            if (Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS) || Files.isSymbolicLink(file)) Files.delete(file);
            return;
        }
        String head = "# " + failed + " of " + results.size() + " controllers failed; rerun them with this file as HOSTS\n";
        LocalFiles.write(file.toString(), (head + b).getBytes(StandardCharsets.UTF_8), Streams.stdout);
    }
}
