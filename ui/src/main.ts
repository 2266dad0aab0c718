// The main module: the stylesheet in cascade order, then the boot into #app.
import "./style/theme.css";
import "./style/base.css";
import "./style/shell.css";
import "./style/components.css";
import "./style/login.css";
import "./style/cards.css";
import "./style/home.css";
import "./style/library.css";
import "./style/calendar.css";
import "./style/manage.css";
import "./style/detail.css";
import "./style/reviews.css";
import "./style/settings.css";
import "./style/update-notice.css";
import "./style/sprites.css";

import { startBoot } from "./shell/boot";

const root = document.getElementById("app");
if (root) startBoot(root);
