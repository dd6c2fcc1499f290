// The built library under test: the build's output when ctest runs us, else ../dist.
import path from "node:path";
import { pathToFileURL } from "node:url";

const dist = process.env.HALVERD_CLIENT_DIST ?? path.join(import.meta.dirname, "..", "dist");

export const load = (module) => import(pathToFileURL(path.join(dist, module)).href);
