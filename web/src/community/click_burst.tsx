// A fountain of sprites thrown from the play button when a launch starts.
import { useEffect, useRef } from "preact/hooks";
import { frameStep, launchParticles, type Particle, stepParticles } from "../lib/burst";
import { readDecor, spriteImage } from "../lib/readers";
import { useLive } from "../providers/live";
import { DialogPortal } from "../screen/dialog_portal";
import { LAYERS } from "../screen/layers";

function burstOrigin(): { x: number; y: number } {
  const el = document.querySelector("[data-splash-origin]");
  if (!el) return { x: window.innerWidth * 0.5, y: window.innerHeight * 0.86 };
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

export function ClickBurst() {
  const doc = useLive();
  const canvas = useRef<HTMLCanvasElement>(null);
  const sprite = useRef<HTMLImageElement | null>(null);
  const particles = useRef<Particle[]>([]);
  const frame = useRef(0);
  const previous = useRef(0);
  // The settings are read at the moment of the event.
  const settings = useRef(readDecor(doc, "click_burst"));
  settings.current = readDecor(doc, "click_burst");
  const source = spriteImage(settings.current.sprite);

  useEffect(() => {
    const img = new Image();
    img.src = source;
    sprite.current = img;
  }, [source]);

  useEffect(() => {
    const draw = (now: number) => {
      const c = canvas.current;
      const ctx = c?.getContext("2d");
      if (!c || !ctx) {
        frame.current = 0;
        return;
      }
      if (particles.current.length === 0) {
        ctx.clearRect(0, 0, c.width, c.height);
        frame.current = 0;
        return;
      }
      const k = frameStep(now, previous.current);
      previous.current = now;
      if (c.width !== window.innerWidth || c.height !== window.innerHeight) {
        c.width = window.innerWidth;
        c.height = window.innerHeight;
      }
      ctx.clearRect(0, 0, c.width, c.height);
      const img = sprite.current;
      const ready = img !== null && img.complete && img.naturalWidth > 0;
      ctx.imageSmoothingEnabled = false;
      stepParticles(particles.current, k, c.height, (p) => {
        if (!ready) return;
        ctx.save();
        ctx.globalAlpha = Math.min(1, Math.max(0, p.alpha));
        ctx.translate(p.x, p.y);
        ctx.rotate(p.rotation);
        ctx.drawImage(img, -p.size / 2, -p.size / 2, p.size, p.size);
        ctx.restore();
      });
      frame.current = requestAnimationFrame(draw);
    };
    const onPlay = () => {
      const { enabled, count } = settings.current;
      const c = canvas.current;
      if (!enabled || count === 0 || !c) return;
      c.width = window.innerWidth;
      c.height = window.innerHeight;
      particles.current.push(...launchParticles(count, burstOrigin(), c.height));
      if (frame.current === 0) {
        previous.current = performance.now();
        frame.current = requestAnimationFrame(draw);
      }
    };
    window.addEventListener("play-started", onPlay);
    return () => {
      window.removeEventListener("play-started", onPlay);
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, []);

  return (
    <DialogPortal layer={LAYERS.ClickBurst} name="click-burst">
      <canvas
        ref={canvas}
        data-click-burst
        aria-hidden="true"
        class="pointer-events-none fixed inset-0"
        width={window.innerWidth}
        height={window.innerHeight}
        style={{ width: "100vw", height: "100vh" }}
      />
    </DialogPortal>
  );
}
