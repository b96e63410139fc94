// Draws a transition preset (a GLSL `transition(uv)` function) between two fixed pictures into
// twelve JPEG frames that the card then plays as a loop. One canvas, context, quad and texture
// pair serve every preset; only the program changes.
import { TEXTURE_HEIGHT, TEXTURE_WIDTH, transitionTexturePixels } from "./transitionTextures";

export const FRAME_WIDTH = 640;
export const FRAME_HEIGHT = 360;
export const FRAME_COUNT = 12;
const JPEG_QUALITY = 0.82;

export type UniformValue = unknown;
export type TransitionParameters = Readonly<Record<string, UniformValue>>;

const vertexSource = `attribute vec2 position;
varying vec2 vUv;
void main() {
  vUv = position * 0.5 + 0.5;
  gl_Position = vec4(position, 0.0, 1.0);
}
`;

const fragmentPrelude = `precision highp float;
uniform sampler2D from;
uniform sampler2D to;
uniform float progress;
uniform float ratio;
varying vec2 vUv;
vec4 getFromColor(vec2 uv) { return texture2D(from, uv); }
vec4 getToColor(vec2 uv) { return texture2D(to, uv); }
`;

export function fragmentSourceOf(shader: string): string {
  return `${fragmentPrelude}\n${shader}\nvoid main() {\n  gl_FragColor = transition(vUv);\n}\n`;
}

/** Progress of frame k: from the first picture to the second and back again. */
export function progressOfFrame(frame: number): number {
  const b = frame / (FRAME_COUNT - 1);
  return b <= 0.5 ? 2 * b : 2 * (1 - b);
}

interface Renderer {
  canvas: HTMLCanvasElement;
  gl: WebGLRenderingContext;
  quad: WebGLBuffer;
}

function createTexture(gl: WebGLRenderingContext, unit: number, pixels: Uint8Array): void {
  const texture = gl.createTexture();
  if (!texture) throw new Error("WebGL is unavailable");
  gl.activeTexture(gl.TEXTURE0 + unit);
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, TEXTURE_WIDTH, TEXTURE_HEIGHT, 0, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
}

function createRenderer(createCanvas: () => HTMLCanvasElement | null): Renderer {
  const canvas = createCanvas();
  if (!canvas) throw new Error("Canvas is unavailable");
  canvas.width = FRAME_WIDTH;
  canvas.height = FRAME_HEIGHT;
  const gl = canvas.getContext("webgl", { alpha: false, antialias: true, preserveDrawingBuffer: true });
  if (!gl) throw new Error("WebGL is unavailable");
  const quad = gl.createBuffer();
  if (!quad) throw new Error("Unable to create transition geometry");
  gl.bindBuffer(gl.ARRAY_BUFFER, quad);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]), gl.STATIC_DRAW);
  createTexture(gl, 0, transitionTexturePixels("from"));
  createTexture(gl, 1, transitionTexturePixels("to"));
  return { canvas, gl, quad };
}

function compile(gl: WebGLRenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new Error("Unable to create WebGL shader");
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader);
    gl.deleteShader(shader);
    throw new Error(log || "WebGL shader compilation failed");
  }
  return shader;
}

function link(gl: WebGLRenderingContext, shader: string): WebGLProgram {
  const vertex = compile(gl, gl.VERTEX_SHADER, vertexSource);
  let fragment: WebGLShader;
  try {
    fragment = compile(gl, gl.FRAGMENT_SHADER, fragmentSourceOf(shader));
  } catch (error) {
    gl.deleteShader(vertex);
    throw error;
  }
  const program = gl.createProgram();
  if (!program) {
    gl.deleteShader(vertex);
    gl.deleteShader(fragment);
    throw new Error("Unable to create WebGL program");
  }
  gl.attachShader(program, vertex);
  gl.attachShader(program, fragment);
  gl.linkProgram(program);
  // Attached shaders stay alive with the program; these handles are no longer needed.
  gl.deleteShader(vertex);
  gl.deleteShader(fragment);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(program);
    gl.deleteProgram(program);
    throw new Error(log || "WebGL link failed");
  }
  return program;
}

function isNumberList(value: unknown): value is number[] {
  return Array.isArray(value) && value.every((entry) => typeof entry === "number");
}

/** Sets one preset parameter with the setter its uniform's type calls for; others are left. */
export function setUniform(gl: WebGLRenderingContext, location: WebGLUniformLocation, type: number, value: UniformValue): void {
  if (typeof value === "boolean" || typeof value === "number") {
    const number = typeof value === "boolean" ? (value ? 1 : 0) : value;
    if (type === gl.FLOAT) gl.uniform1f(location, number);
    else if (type === gl.INT || type === gl.BOOL) gl.uniform1i(location, Math.trunc(number));
    return;
  }
  if (!isNumberList(value)) return;
  switch (type) {
    case gl.FLOAT_VEC2:
      if (value.length >= 2) gl.uniform2fv(location, value.slice(0, 2));
      return;
    case gl.FLOAT_VEC3:
      if (value.length >= 3) gl.uniform3fv(location, value.slice(0, 3));
      return;
    case gl.FLOAT_VEC4:
      if (value.length >= 4) gl.uniform4fv(location, value.slice(0, 4));
      return;
    case gl.INT_VEC2:
    case gl.BOOL_VEC2:
      if (value.length >= 2) gl.uniform2iv(location, value.slice(0, 2).map(Math.trunc));
      return;
    case gl.INT_VEC3:
    case gl.BOOL_VEC3:
      if (value.length >= 3) gl.uniform3iv(location, value.slice(0, 3).map(Math.trunc));
      return;
    case gl.INT_VEC4:
    case gl.BOOL_VEC4:
      if (value.length >= 4) gl.uniform4iv(location, value.slice(0, 4).map(Math.trunc));
      return;
    default:
      return;
  }
}

function applyParameters(gl: WebGLRenderingContext, program: WebGLProgram, parameters: TransitionParameters): void {
  const count = Number(gl.getProgramParameter(program, gl.ACTIVE_UNIFORMS)) || 0;
  for (let index = 0; index < count; index += 1) {
    const info = gl.getActiveUniform(program, index);
    if (!info) continue;
    // Array uniforms are reported as "name[0]"; presets name them without the index.
    const name = info.name.endsWith("[0]") ? info.name.slice(0, -3) : info.name;
    if (!Object.hasOwn(parameters, name)) continue;
    const location = gl.getUniformLocation(program, info.name);
    if (location) setUniform(gl, location, info.type, parameters[name]);
  }
}

export interface TransitionRenderer {
  render(shader: string, parameters: TransitionParameters): Promise<string[]>;
}

const defaultCanvas = () => (typeof document === "undefined" ? null : document.createElement("canvas"));

/** A renderer that builds its canvas and textures on first use and keeps them for every preset. */
export function createTransitionRenderer(createCanvas: () => HTMLCanvasElement | null = defaultCanvas): TransitionRenderer {
  let shared: Renderer | undefined;
  return {
    async render(shader, parameters) {
      shared ??= createRenderer(createCanvas);
      const { canvas, gl, quad } = shared;
      const program = link(gl, shader);
      try {
        gl.useProgram(program);
        gl.bindBuffer(gl.ARRAY_BUFFER, quad);
        const position = gl.getAttribLocation(program, "position");
        gl.enableVertexAttribArray(position);
        gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 0, 0);
        gl.viewport(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
        gl.uniform1i(gl.getUniformLocation(program, "from"), 0);
        gl.uniform1i(gl.getUniformLocation(program, "to"), 1);
        gl.uniform1f(gl.getUniformLocation(program, "ratio"), FRAME_WIDTH / FRAME_HEIGHT);
        applyParameters(gl, program, parameters);
        const progress = gl.getUniformLocation(program, "progress");
        const frames: string[] = [];
        for (let frame = 0; frame < FRAME_COUNT; frame += 1) {
          gl.uniform1f(progress, progressOfFrame(frame));
          gl.clearColor(0.02, 0.04, 0.08, 1);
          gl.clear(gl.COLOR_BUFFER_BIT);
          gl.drawArrays(gl.TRIANGLES, 0, 6);
          gl.finish();
          frames.push(canvas.toDataURL("image/jpeg", JPEG_QUALITY));
        }
        return frames;
      } finally {
        gl.deleteProgram(program);
      }
    },
  };
}
