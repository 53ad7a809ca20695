import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Toolkit;
import java.awt.image.BufferedImage;
import java.io.File;
import javax.imageio.ImageIO;

/**
 * Saves the screen of $DISPLAY as a PNG, cut to what is not the black root window (an Xvfb
 * started with -br and no window manager shows the windows alone). Run as a source file:
 * java scripts/lib/Screenshot.java OUT.png
 */
public final class Screenshot {
    private Screenshot() {}

    public static void main(String[] args) throws Exception {
        BufferedImage shot = new Robot().createScreenCapture(new Rectangle(Toolkit.getDefaultToolkit().getScreenSize()));
        int x0 = shot.getWidth();
        int y0 = shot.getHeight();
        int x1 = -1;
        int y1 = -1;
        for (int y = 0; y < shot.getHeight(); y++) {
            for (int x = 0; x < shot.getWidth(); x++) {
                if ((shot.getRGB(x, y) & 0xFFFFFF) == 0) continue;
                x0 = Math.min(x0, x);
                y0 = Math.min(y0, y);
                x1 = Math.max(x1, x);
                y1 = Math.max(y1, y);
            }
        }
        if (x1 < 0) throw new IllegalStateException("nothing on the screen");
        ImageIO.write(shot.getSubimage(x0, y0, x1 - x0 + 1, y1 - y0 + 1), "png", new File(args[0]));
    }
}
