import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.time.LocalDateTime;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

/**
 * Writes a jar whose bytes depend on its contents alone: entries in name order (the manifest
 * first), every entry dated SOURCE_DATE_EPOCH (else 1980-01-01), no file attributes. Run from
 * source: java StableJar.java OUT.jar ITEM...
 *
 *   jar=PATH              every entry of the jar PATH
 *   native=ENTRY=PATH     the file PATH as ENTRY, and ENTRY.sha256 with its SHA-256 (sha256sum format)
 */
public final class StableJar {
    private static final String MANIFEST = "META-INF/MANIFEST.MF";

    public static void main(String[] args) throws Exception {
        if (args.length < 1) {
            System.err.println("usage: java StableJar.java OUT.jar [jar=PATH | native=ENTRY=PATH]...");
            System.exit(2);
        }
        Map<String, byte[]> entries = new TreeMap<>();
        for (int i = 1; i < args.length; ++i) {
            String item = args[i];
            if (item.startsWith("jar=")) {
                try (ZipFile jar = new ZipFile(item.substring(4))) {
                    for (ZipEntry e : Collections.list(jar.entries())) {
                        entries.put(e.getName(), e.isDirectory() ? null : jar.getInputStream(e).readAllBytes());
                    }
                }
            } else if (item.startsWith("native=") && item.indexOf('=', 7) > 7) {
                int split = item.indexOf('=', 7);
                String name = item.substring(7, split);
                Path file = Path.of(item.substring(split + 1));
                byte[] bytes = Files.readAllBytes(file);
                String digest = HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(bytes));
                entries.put(name, bytes);
                String base = name.substring(name.lastIndexOf('/') + 1);
                entries.put(name + ".sha256", (digest + "  " + base + "\n").getBytes(StandardCharsets.US_ASCII));
                for (int slash = name.indexOf('/'); slash > 0; slash = name.indexOf('/', slash + 1)) {
                    entries.putIfAbsent(name.substring(0, slash + 1), null);
                }
            } else {
                System.err.println("StableJar: not understood: " + item);
                System.exit(2);
            }
        }
        String epochText = System.getenv("SOURCE_DATE_EPOCH");
        long epoch = epochText == null || epochText.isEmpty() ? 315532800L : Long.parseLong(epochText.trim());
        LocalDateTime time = LocalDateTime.ofEpochSecond(Math.max(epoch, 315532800L), 0, ZoneOffset.UTC);

        List<String> order = new ArrayList<>();
        if (entries.containsKey("META-INF/")) order.add("META-INF/");
        if (entries.containsKey(MANIFEST)) order.add(MANIFEST);
        for (String name : entries.keySet()) if (!order.contains(name)) order.add(name);

        Path out = Path.of(args[0]);
        Path partial = out.resolveSibling(out.getFileName() + ".part");
        try (OutputStream file = Files.newOutputStream(partial); ZipOutputStream zip = new ZipOutputStream(file)) {
            for (String name : order) {
                ZipEntry e = new ZipEntry(name);
                e.setTimeLocal(time);
                zip.putNextEntry(e);
                byte[] bytes = entries.get(name);
                if (bytes != null) zip.write(bytes);
                zip.closeEntry();
            }
        }
        Files.move(partial, out, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
    }

    private StableJar() {}
}
