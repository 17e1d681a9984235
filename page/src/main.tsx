import "./styles/app.css";
import { startPage } from "./app/start";

void startPage();
