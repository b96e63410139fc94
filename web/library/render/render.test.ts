// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../testLibrary";
import { createFilterRenderer, type FilterInstance, type FilterRuntime } from "./filterRenderer";
import { createSerialQueue } from "./serialQueue";
import { createTransitionRenderer, FRAME_COUNT, fragmentSourceOf, progressOfFrame } from "./transitionRenderer";
import { TEXTURE_WIDTH, transitionTexturePixels } from "./transitionTextures";

describe("serial queue", () => {
  it("runs one job at a time in call order, and a failure rejects only its own caller", async () => {
    const queue = createSerialQueue();
    const log: string[] = [];
    const first = deferred<string>();
    const a = queue(async () => {
      log.push("a start");
      return first.promise;
    });
    const b = queue(async () => {
      log.push("b start");
      throw new Error("b failed");
    });
    const c = queue(async () => {
      log.push("c start");
      return "c";
    });
    await Promise.resolve();
    await Promise.resolve();
    expect(log).toEqual(["a start"]);
    first.resolve("a");
    await expect(a).resolves.toBe("a");
    await expect(b).rejects.toThrow(expect.objectContaining({ message: "b failed" }));
    await expect(c).resolves.toBe("c");
    expect(log).toEqual(["a start", "b start", "c start"]);
  });
});

describe("transition textures", () => {
  const pixel = (pixels: Uint8Array, x: number, y: number) => Array.from(pixels.slice((y * TEXTURE_WIDTH + x) * 4, (y * TEXTURE_WIDTH + x) * 4 + 4));

  it("draws the discs over truncated gradients", () => {
    const from = transitionTexturePixels("from");
    const to = transitionTexturePixels("to");
    expect(from.length).toBe(320 * 180 * 4);
    expect(pixel(from, 95, 72)).toEqual([255, 84, 164, 255]);
    expect(pixel(from, 95 + 45, 72)).toEqual([255, 84, 164, 255]);
    expect(pixel(from, 95 + 46, 72)).toEqual([15 + 36, 70 + 47, 125 + 36, 255]);
    expect(pixel(from, 0, 0)).toEqual([15, 70, 125, 255]);
    expect(pixel(from, 319, 179)).toEqual([104, 176, 214, 255]);
    expect(pixel(to, 225, 72)).toEqual([255, 209, 102, 255]);
    expect(pixel(to, 95, 72)).toEqual([38 + 47, 48 + 36, 105 + 31, 255]);
    expect(pixel(to, 319, 179)).toEqual([197, 137, 211, 255]);
  });
});

/** A WebGL stand-in: every call is recorded; uniforms are the preset's plus the fixed four. */
function fakeWebGL(options: { uniforms?: { name: string; type: number }[]; compileLog?: string; context?: boolean } = {}) {
  const calls: [string, ...unknown[]][] = [];
  const constants: Record<string, number> = {
    FLOAT: 0x1406,
    INT: 0x1404,
    BOOL: 0x8b56,
    FLOAT_VEC2: 0x8b50,
    FLOAT_VEC3: 0x8b51,
    FLOAT_VEC4: 0x8b52,
    INT_VEC2: 0x8b53,
    INT_VEC3: 0x8b54,
    INT_VEC4: 0x8b55,
    BOOL_VEC2: 0x8b57,
    BOOL_VEC3: 0x8b58,
    BOOL_VEC4: 0x8b59,
    SAMPLER_2D: 0x8b5e,
    VERTEX_SHADER: 0x8b31,
    FRAGMENT_SHADER: 0x8b30,
    COMPILE_STATUS: 0x8b81,
    LINK_STATUS: 0x8b82,
    ACTIVE_UNIFORMS: 0x8b86,
    TEXTURE0: 0x84c0,
    TEXTURE_2D: 0x0de1,
  };
  const uniforms = [
    { name: "from", type: constants.SAMPLER_2D! },
    { name: "to", type: constants.SAMPLER_2D! },
    { name: "progress", type: constants.FLOAT! },
    { name: "ratio", type: constants.FLOAT! },
    ...(options.uniforms ?? []),
  ];
  let shaderCount = 0;
  const answers: Record<string, (...args: unknown[]) => unknown> = {
    createBuffer: () => ({ buffer: 1 }),
    createTexture: () => ({ texture: 1 }),
    createShader: () => ({ shader: ++shaderCount }),
    createProgram: () => ({ program: 1 }),
    getShaderParameter: (shader) => !(options.compileLog !== undefined && (shader as { shader: number }).shader === 2),
    getShaderInfoLog: () => options.compileLog ?? "",
    getProgramParameter: (_program, name) => (name === constants.ACTIVE_UNIFORMS ? uniforms.length : true),
    getActiveUniform: (_program, index) => uniforms[index as number] ?? null,
    getUniformLocation: (_program, name) => ({ uniform: name }),
    getAttribLocation: () => 0,
  };
  const gl = new Proxy(constants, {
    get(target, property: string) {
      if (property in target) return target[property];
      return (...args: unknown[]) => {
        calls.push([property, ...args]);
        return answers[property]?.(...args);
      };
    },
  });
  const toDataURL = vi.fn((type: string, quality: number) => `data:${type};q=${quality};n=${toDataURL.mock.calls.length}`);
  const canvas = { width: 0, height: 0, getContext: vi.fn(() => (options.context === false ? null : gl)), toDataURL };
  return { calls, canvas: canvas as unknown as HTMLCanvasElement, toDataURL };
}

describe("transition renderer", () => {
  it("goes from the first picture to the second and back over twelve frames", () => {
    expect(Array.from({ length: FRAME_COUNT }, (_, k) => progressOfFrame(k)).map((p) => Number(p.toFixed(3)))).toEqual([
      0, 0.182, 0.364, 0.545, 0.727, 0.909, 0.909, 0.727, 0.545, 0.364, 0.182, 0,
    ]);
  });

  it("wraps the preset between the prelude and a main that writes transition(vUv)", () => {
    const source = fragmentSourceOf("vec4 transition(vec2 uv) { return mix(getFromColor(uv), getToColor(uv), progress); }");
    expect(source).toMatch(/^precision highp float;/);
    expect(source).toContain("uniform sampler2D from;");
    expect(source).toContain("varying vec2 vUv;");
    expect(source.indexOf("vec4 transition(")).toBeLessThan(source.indexOf("void main()"));
    expect(source).toContain("gl_FragColor = transition(vUv);");
  });

  it("draws twelve JPEG frames, sets the parameters by their uniform types and deletes the program", async () => {
    const fake = fakeWebGL({
      uniforms: [
        { name: "strength", type: 0x1406 },
        { name: "count", type: 0x1404 },
        { name: "flip", type: 0x8b56 },
        { name: "direction", type: 0x8b50 },
        { name: "tint", type: 0x8b52 },
        { name: "cells", type: 0x8b54 },
        { name: "offsets[0]", type: 0x8b50 },
        { name: "unused", type: 0x1406 },
      ],
    });
    const renderer = createTransitionRenderer(() => fake.canvas);
    const frames = await renderer.render("vec4 transition(vec2 uv) { return getToColor(uv); }", {
      strength: 0.5,
      count: 3.7,
      flip: true,
      direction: [1, -1],
      tint: [1, 0.5, 0.25, 1],
      cells: [2, 3, 4],
      offsets: [0.1, 0.2],
      notAUniform: 4,
    });
    expect(frames).toHaveLength(12);
    expect(fake.toDataURL.mock.calls.every(([type, quality]) => type === "image/jpeg" && quality === 0.82)).toBe(true);
    expect(fake.canvas.getContext).toHaveBeenCalledWith("webgl", { alpha: false, antialias: true, preserveDrawingBuffer: true });
    expect([fake.canvas.width, fake.canvas.height]).toEqual([640, 360]);

    const set = (name: string) => fake.calls.filter(([call, location]) => call.startsWith("uniform") && (location as { uniform: string })?.uniform === name);
    expect(set("from")).toEqual([["uniform1i", { uniform: "from" }, 0]]);
    expect(set("to")).toEqual([["uniform1i", { uniform: "to" }, 1]]);
    expect(set("ratio")).toEqual([["uniform1f", { uniform: "ratio" }, 640 / 360]]);
    expect(set("strength")).toEqual([["uniform1f", { uniform: "strength" }, 0.5]]);
    expect(set("count")).toEqual([["uniform1i", { uniform: "count" }, 3]]);
    expect(set("flip")).toEqual([["uniform1i", { uniform: "flip" }, 1]]);
    expect(set("direction")).toEqual([["uniform2fv", { uniform: "direction" }, [1, -1]]]);
    expect(set("tint")).toEqual([["uniform4fv", { uniform: "tint" }, [1, 0.5, 0.25, 1]]]);
    expect(set("cells")).toEqual([["uniform3iv", { uniform: "cells" }, [2, 3, 4]]]);
    expect(set("offsets[0]")).toEqual([["uniform2fv", { uniform: "offsets[0]" }, [0.1, 0.2]]]);
    expect(set("unused")).toEqual([]);
    expect(set("progress").map(([, , value]) => Number((value as number).toFixed(3)))).toEqual([
      0, 0.182, 0.364, 0.545, 0.727, 0.909, 0.909, 0.727, 0.545, 0.364, 0.182, 0,
    ]);
    const order = fake.calls.map(([call]) => call).filter((call) => ["clear", "drawArrays", "finish"].includes(call));
    expect(order.slice(0, 3)).toEqual(["clear", "drawArrays", "finish"]);
    expect(order).toHaveLength(36);
    expect(fake.calls.filter(([call]) => call === "deleteProgram")).toHaveLength(1);
  });

  it("builds the canvas, quad and textures once for every preset", async () => {
    const fake = fakeWebGL();
    const createCanvas = vi.fn(() => fake.canvas);
    const renderer = createTransitionRenderer(createCanvas);
    await renderer.render("vec4 transition(vec2 uv) { return getFromColor(uv); }", {});
    await renderer.render("vec4 transition(vec2 uv) { return getToColor(uv); }", {});
    expect(createCanvas).toHaveBeenCalledTimes(1);
    expect(fake.calls.filter(([call]) => call === "createTexture")).toHaveLength(2);
    expect(fake.calls.filter(([call]) => call === "createProgram")).toHaveLength(2);
    expect(fake.calls.filter(([call]) => call === "deleteProgram")).toHaveLength(2);
  });

  it("rejects with the driver's log when the preset does not compile, and draws nothing", async () => {
    const log = "ERROR: 0:12: 'mixx' : no matching overloaded function found";
    const fake = fakeWebGL({ compileLog: log });
    const renderer = createTransitionRenderer(() => fake.canvas);
    await expect(renderer.render("vec4 transition(vec2 uv) { return mixx(); }", {})).rejects.toThrow(expect.objectContaining({ message: log }));
    expect(fake.calls.some(([call]) => call === "drawArrays")).toBe(false);
    expect(fake.calls.filter(([call]) => call === "deleteShader")).toHaveLength(2);
  });

  it("names a missing canvas or context", async () => {
    await expect(createTransitionRenderer(() => null).render("", {})).rejects.toThrow(expect.objectContaining({ message: "Canvas is unavailable" }));
    const fake = fakeWebGL({ context: false });
    await expect(createTransitionRenderer(() => fake.canvas).render("", {})).rejects.toThrow(expect.objectContaining({ message: "WebGL is unavailable" }));
  });
});

describe("filter renderer", () => {
  class FakeFilter implements FilterInstance {
    [member: string]: unknown;
    static made: FakeFilter[] = [];
    time = 0;
    seed = 0.5;
    destroyed = false;
    refreshed = 0;
    constructor(public options: Record<string, unknown>) {
      FakeFilter.made.push(this);
    }
    destroy() {
      this.destroyed = true;
    }
  }
  class GlitchFilter extends FakeFilter {
    refresh() {
      this.refreshed += 1;
    }
  }
  class BloomFilter extends FakeFilter {
    override time = undefined as unknown as number;
  }

  function runtime(draw: (filter: FilterInstance) => string = () => "data:image/png;base64,AA"): FilterRuntime {
    return {
      collection: { GlitchFilter, BloomFilter, FakeFilter, VERSION: "6.1.5", helper: () => "not a filter" },
      isFilterClass: (value): value is typeof FakeFilter => typeof value === "function" && value.prototype instanceof FakeFilter,
      draw,
    };
  }

  it("creates the filter with the asset's parameters at a fixed moment, draws once and destroys it", async () => {
    FakeFilter.made = [];
    const seen: Record<string, unknown>[] = [];
    const renderer = createFilterRenderer(async () =>
      runtime((filter) => {
        seen.push({ time: filter.time, seed: filter.seed, refreshed: filter.refreshed });
        return "data:image/png;base64,QQ";
      }),
    );
    await expect(renderer.render("GlitchFilter", { slices: 8, fillMode: 2 })).resolves.toBe("data:image/png;base64,QQ");
    const [made] = FakeFilter.made;
    expect(made?.options).toEqual({ slices: 8, fillMode: 2 });
    expect(seen).toEqual([{ time: 0.75, seed: 0.42, refreshed: 1 }]);
    expect(made?.destroyed).toBe(true);
  });

  it("leaves members the filter does not have, and reads odd parameters as none", async () => {
    FakeFilter.made = [];
    const renderer = createFilterRenderer(async () => runtime());
    await renderer.render("BloomFilter", ["not", "options"]);
    const [made] = FakeFilter.made;
    expect(made?.options).toEqual({});
    expect(made?.time).toBeUndefined();
    expect(made?.refreshed).toBe(0);
  });

  it.each(["NoSuchFilter", "VERSION", "helper", "constructor", "__proto__"])("refuses %s, naming it", async (name) => {
    const renderer = createFilterRenderer(async () => runtime());
    await expect(renderer.render(name, {})).rejects.toThrow(expect.objectContaining({ message: `Filter class "${name}" is not available` }));
  });

  it("loads the runtime once, and tries again after a failed load", async () => {
    const load = vi.fn<() => Promise<FilterRuntime>>().mockRejectedValueOnce(new Error("WebGL is unavailable")).mockResolvedValue(runtime());
    const renderer = createFilterRenderer(load);
    await expect(renderer.render("BloomFilter", {})).rejects.toThrow(expect.objectContaining({ message: "WebGL is unavailable" }));
    await renderer.render("BloomFilter", {});
    await renderer.render("GlitchFilter", {});
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("destroys the filter when drawing fails", async () => {
    FakeFilter.made = [];
    const renderer = createFilterRenderer(async () =>
      runtime(() => {
        throw new Error("context lost");
      }),
    );
    await expect(renderer.render("BloomFilter", {})).rejects.toThrow(expect.objectContaining({ message: "context lost" }));
    expect(FakeFilter.made[0]?.destroyed).toBe(true);
  });
});
