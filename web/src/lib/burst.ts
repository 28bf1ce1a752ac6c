// The play burst's particles: a fountain thrown upward from one point, falling under gravity
// with drag, in steps of k frames of 1/60 s.
export interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  size: number;
  rotation: number;
  spin: number;
  alpha: number;
}

export const GRAVITY = 0.42;
export const DRAG = 0.992;
export const FRAME_MS = 1000 / 60;

export function launchParticles(count: number, origin: { x: number; y: number }, height: number, random: () => number = Math.random): Particle[] {
  const s0 = Math.sqrt(2 * GRAVITY * height * 0.7);
  const out: Particle[] = [];
  for (let i = 0; i < count; i++) {
    const theta = ((-160 + 140 * random()) * Math.PI) / 180;
    const speed = s0 * (0.45 + 0.55 * random());
    out.push({
      x: origin.x + 40 * (random() - 0.5),
      y: origin.y + 30 * (random() - 0.5),
      vx: Math.cos(theta) * speed,
      vy: Math.sin(theta) * speed,
      size: 20 + 20 * random(),
      rotation: 2 * Math.PI * random(),
      spin: 0.22 * (random() - 0.5),
      alpha: 1,
    });
  }
  return out;
}

// Frames passed since the previous frame, at most 3; 1 when no time passed.
export function frameStep(now: number, previous: number): number {
  const k = Math.min(3, (now - previous) / FRAME_MS);
  return k > 0 ? k : 1;
}

// Moves every particle by k frames, last to first, removes the faded and the fallen and hands
// each one still in flight to `draw`; answers the list, kept in its order.
export function stepParticles(particles: Particle[], k: number, height: number, draw?: (p: Particle) => void): Particle[] {
  for (let i = particles.length - 1; i >= 0; i--) {
    const p = particles[i];
    p.vy += GRAVITY * k;
    p.vx *= DRAG ** k;
    p.x += p.vx * k;
    p.y += p.vy * k;
    p.rotation += p.spin * k;
    if (p.y > 0.95 * height) p.alpha -= 0.05 * k;
    if (p.alpha <= 0 || p.y - p.size > height) particles.splice(i, 1);
    else draw?.(p);
  }
  return particles;
}
