package de.norbix.kqcommon.kqtool;

import java.nio.charset.StandardCharsets;
import java.time.ZoneId;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * --report: a run as one page for a browser, the counts and a grid of the controllers coloured by
 * outcome, failures first. Self-contained (no script, nothing fetched), and well-formed XML as
 * well, so a test can parse it. Every text is escaped: controllers' texts are outside input.
 */
final class Report {
    private Report() {}

    private static final DateTimeFormatter TIME = DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss z", Locale.ROOT);

    private static final String STYLE = "body{font:14px/1.4 sans-serif;margin:1.5em;color:#222}"
            + "h1{font-size:1.4em;margin:0 0 .6em}table{border-collapse:collapse}"
            + "th,td{padding:.25em .6em;text-align:left;vertical-align:top}"
            + ".run th{color:#555;font-weight:normal}code{font-size:.95em}"
            + ".counts{margin:1em 0}.counts td{border:1px solid #ccc;text-align:center;min-width:6em}"
            + ".counts .n{font-size:1.6em;font-weight:bold;display:block}"
            + ".grid{display:flex;flex-wrap:wrap;gap:3px;margin:1em 0}"
            + ".grid span{min-width:7.5em;padding:.15em .4em;border-radius:3px;font-size:.85em;color:#fff;"
            + "overflow:hidden;text-overflow:ellipsis;white-space:nowrap;max-width:14em}"
            + ".controllers th{border-bottom:2px solid #888}.controllers td{border-bottom:1px solid #ddd}"
            + ".controllers td.num{text-align:right;font-variant-numeric:tabular-nums}"
            + ".ok,.same{background:#c8ecc8}.unchanged{background:#e4efe4}.differs{background:#ffe3a3}"
            + ".changed,.new{background:#cfe0fa}.grid .changed,.grid .new{background:#3569c4}.vanished{background:#e2e2e2}"
            + ".failed{background:#f6b6b6}.rolled-back{background:#f7c99b}.rollback-failed{background:#e07a7a}"
            + ".grid .ok,.grid .same{background:#2e7d32}.grid .unchanged{background:#5f9a5f}"
            + ".grid .differs{background:#e0a000}.grid .failed{background:#c83232}"
            + ".grid .rolled-back{background:#e07b1a}.grid .rollback-failed{background:#7a0c0c}";

    /** The page of a finished run. */
    static byte[] html(Fleet.Ran ran) {
        StringBuilder b = new StringBuilder(4096 + 300 * ran.results().size());
        String title = ran.verb() + " " + ran.name();
        b.append("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/><title>kqtool ").append(text(title))
                .append("</title>\n<style>").append(STYLE).append("</style></head>\n<body>\n<h1>kqtool ")
                .append(text(title)).append("</h1>\n<table class=\"run\">");
        row(b, "Started", TIME.format(ran.started().atZone(ZoneId.systemDefault())));
        b.append("<tr><th>Command</th><td><code>").append(text(ran.commandLine())).append("</code></td></tr>");
        row(b, "Transport", ran.transport());
        row(b, "Took", String.format(Locale.ROOT, "%.1f s", ran.seconds()));
        row(b, "Summary", ran.summary());
        b.append("</table>\n<table class=\"counts\"><tr>");
        count(b, "controllers", "controllers", ran.results().size());
        // One box per outcome that occurred, worst first: those of JSON's "outcomes".
        for (Map.Entry<Outcome, Integer> c : ran.counts().entrySet()) {
            count(b, c.getKey().label, c.getKey().style(), c.getValue());
        }
        b.append("</tr></table>\n");
        List<Fleet.Result> order = new ArrayList<>(ran.results());
        // Worst first (a partial file before all), in the order of the outcomes; stable otherwise.
        order.sort(Comparator.comparing(Fleet.Result::outcome));
        b.append("<div class=\"grid\">");
        for (Fleet.Result r : order) {
            b.append("<span class=\"").append(r.outcome().style()).append("\" title=\"").append(text(r.host.text() + ": "
                    + r.outcome().label + (r.message() == null ? "" : ": " + r.message()))).append("\">")
                    .append(text(r.host.text())).append("</span>");
        }
        b.append("</div>\n<table class=\"controllers\"><thead><tr><th>Controller</th><th>Outcome</th><th>Message</th>"
                + "<th>Bytes</th><th>SHA-256</th><th>Time</th><th>Attempts</th></tr></thead>\n<tbody>\n");
        for (Fleet.Result r : order) {
            Fleet.Done d = r.done;
            String host = r.address == null || r.address.equals(r.host.text()) ? r.host.text()
                    : r.host.text() + " (" + r.address + ")";
            b.append("<tr class=\"").append(r.outcome().style()).append("\"><td>").append(text(host)).append("</td><td>")
                    .append(text(r.outcome().label)).append("</td><td>").append(text(r.message() == null ? "" : r.message()))
                    .append("</td><td class=\"num\">").append(d == null ? "" : Long.toString(d.bytes))
                    .append("</td><td><code>").append(d == null || d.sha256 == null ? "" : d.sha256.substring(0, 12))
                    .append("</code></td><td class=\"num\">").append(String.format(Locale.ROOT, "%.2f s", r.seconds))
                    .append("</td><td class=\"num\">").append(r.attempts).append("</td></tr>\n");
        }
        b.append("</tbody></table>\n</body></html>\n");
        return b.toString().getBytes(StandardCharsets.UTF_8);
    }

    private static void row(StringBuilder b, String th, String td) {
        b.append("<tr><th>").append(th).append("</th><td>").append(text(td)).append("</td></tr>");
    }

    private static void count(StringBuilder b, String label, String style, int n) {
        b.append("<td class=\"").append(style).append("\" data-count=\"").append(label).append("\"><span class=\"n\">")
                .append(n).append("</span>").append(label).append("</td>");
    }

    /** Escaped for an element or an attribute; control characters shown as \x1b (none is valid there). */
    static String text(String s) {
        String safe = Terminal.safe(s);
        StringBuilder b = new StringBuilder(safe.length() + 16);
        for (int i = 0; i < safe.length(); i++) {
            char c = safe.charAt(i);
            switch (c) {
                case '&': b.append("&amp;"); break;
                case '<': b.append("&lt;"); break;
                case '>': b.append("&gt;"); break;
                case '"': b.append("&quot;"); break;
                case '\'': b.append("&#39;"); break;
                case '\uFFFE': case '\uFFFF': b.append('\uFFFD'); break;
                default: b.append(c);
            }
        }
        return b.toString();
    }
}
